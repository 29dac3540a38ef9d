#pragma once

#include <QList>

class QWidget;

namespace quillet {

// Lays out page as a detail pane: the sections one under the other at the top, scrolling when
// the window is too small for them. The sections become the page's.
void layOutFormPage(QWidget* page, const QList<QWidget*>& sections);

} // namespace quillet
