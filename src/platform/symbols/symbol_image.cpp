#include "platform/symbols/symbol_image.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QtMath>

#include <memory>

// The symbols are a resource of the platform library.
static void initSymbolResources() {
    Q_INIT_RESOURCE(quillet_symbols);
}

namespace quillet {

namespace {

// The two colours of an outlined symbol.
const QColor outlinedSymbolGlyph(0xff, 0xff, 0xff);
const QColor outlinedSymbolRim(0x10, 0x10, 0x10);

QString resourcePath(const QString& name) {
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// One renderer per symbol, parsed on first use and kept: the tray redraws its icon often.
QSvgRenderer* renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return found->get();
    std::shared_ptr<QSvgRenderer> made;
    if (QFile::exists(resourcePath(name))) {
        made = std::make_shared<QSvgRenderer>(resourcePath(name));
        if (!made->isValid())
            made.reset();
    }
    cache.insert(name, made);
    return made.get();
}

void initResources() {
    static const bool done = [] {
        initSymbolResources();
        return true;
    }();
    Q_UNUSED(done);
}

QImage render(const QString& name, const QSize& pixelSize, const QColor& color) {
    QSvgRenderer* svg = renderer(name);
    if (!svg || pixelSize.isEmpty())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the drawing square and centred in a rectangle of another shape.
    const int side = qMin(pixelSize.width(), pixelSize.height());
    const QRectF target((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0, side,
                        side);
    svg->render(&painter, target);
    // The drawing is black on transparent: keep its coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// The drawing in a light colour inside a dark rim a little wider than its strokes: the light
// part reads on a dark background, the rim on a light one.
QImage renderOutlined(const QString& name, const QSize& pixelSize) {
    QSvgRenderer* svg = renderer(name);
    if (!svg || pixelSize.isEmpty())
        return {};
    const int side = qMin(pixelSize.width(), pixelSize.height());
    const qreal rim = qMax(1.0, side / 14.0);
    // Shrunk by the rim, so that the rim of a drawing that reaches its edge is not cut off.
    const QRectF target((pixelSize.width() - side) / 2.0 + rim,
                        (pixelSize.height() - side) / 2.0 + rim, side - 2 * rim, side - 2 * rim);

    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rim: the drawing's coverage spread over a disc of the rim's radius, then coloured.
    constexpr int steps = 16;
    for (const qreal radius : {rim, rim / 2}) {
        for (int i = 0; i < steps; ++i) {
            const qreal angle = 2 * M_PI * i / steps;
            svg->render(&painter, target.translated(radius * qCos(angle), radius * qSin(angle)));
        }
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), outlinedSymbolRim);
    // The light drawing on top.
    QImage glyph(pixelSize, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter glyphPainter(&glyph);
        glyphPainter.setRenderHint(QPainter::Antialiasing);
        svg->render(&glyphPainter, target);
        glyphPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        glyphPainter.fillRect(glyph.rect(), outlinedSymbolGlyph);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, glyph);
    return image;
}

QImage faded(QImage image) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(image.rect(), QColor(0, 0, 0, int(255 * 0.35)));
    return image;
}

QColor defaultTint() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(const QString& name, const QColor& color, bool outlined = false)
        : m_name(name)
        , m_color(color)
        , m_outlined(outlined) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawImage(rect, image(rect.size() * ratio, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return QPixmap::fromImage(image(size, mode));
    }

    QIconEngine* clone() const override {
        return new SymbolIconEngine(m_name, m_color, m_outlined);
    }
    QString key() const override { return QStringLiteral("quillet-symbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return renderer(m_name) == nullptr; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }

private:
    QImage image(const QSize& size, QIcon::Mode mode) const {
        if (!m_outlined)
            return render(m_name, size, tint(mode));
        const QImage outlined = renderOutlined(m_name, size);
        return mode == QIcon::Disabled ? faded(outlined) : outlined;
    }

    QColor tint(QIcon::Mode mode) const {
        QColor color = m_color.isValid() ? m_color : defaultTint();
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.35);
        return color;
    }

    QString m_name;
    QColor m_color;
    bool m_outlined;
};

} // namespace

bool SymbolImage::exists(const QString& name) {
    initResources();
    return renderer(name) != nullptr;
}

QPixmap SymbolImage::pixmap(const QString& name, const QSize& size, const QColor& color,
                            qreal devicePixelRatio) {
    initResources();
    QPixmap pixmap = QPixmap::fromImage(render(name, size * devicePixelRatio, color));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon SymbolImage::icon(const QString& name, const QColor& color) {
    initResources();
    return QIcon(new SymbolIconEngine(name, color));
}

QIcon SymbolImage::outlinedIcon(const QString& name) {
    initResources();
    return QIcon(new SymbolIconEngine(name, QColor(), true));
}

} // namespace quillet
