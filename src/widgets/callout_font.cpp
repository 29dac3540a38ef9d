#include "widgets/callout_font.h"

#include <QApplication>
#include <QFont>

#include <cmath>

namespace quillet {

const QFont& sharedCalloutFont() {
    static const QFont font = [] {
        QFont callout = QApplication::font();
        // About 12 to the body's 13, rounded to half points so it stays crisp.
        if (callout.pointSizeF() > 0)
            callout.setPointSizeF(std::round(callout.pointSizeF() * 12.0 / 13.0 * 2.0) / 2.0);
        else if (callout.pixelSize() > 0)
            callout.setPixelSize(qMax(1, int(std::lround(callout.pixelSize() * 12.0 / 13.0))));
        return callout;
    }();
    return font;
}

} // namespace quillet
