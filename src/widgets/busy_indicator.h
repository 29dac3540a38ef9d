#pragma once

#include <QProgressBar>

namespace quillet {

// A small indeterminate progress indicator for a row that waits on something.
class BusyIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit BusyIndicator(const QString& accessibleName, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

} // namespace quillet
