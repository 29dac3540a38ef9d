#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QKeyCombination>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace quillet {

// Passive key grabs on the X root windows, through the connection Qt already holds. Each
// chord is grabbed with every Lock/NumLock combination, so it works whatever those locks
// say. A chord fires once per press-and-release: auto-repeat while it is held is dropped,
// and only a release whose press we took is ours. A release is decided by a round trip: the
// server sends an auto-repeat pair's press before it answers any later request, however
// the two are split across reads.
class X11KeyGrabber : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class GrabResult { grabbed, heldByAnotherProgram, unsupportedKey };

    // None when the application does not run on an X11 display.
    static std::unique_ptr<X11KeyGrabber> create();
    ~X11KeyGrabber() override;

    GrabResult grab(int id, QKeyCombination chord);
    void ungrab(int id);
    bool isGrabbed(int id) const { return m_grabs.contains(id); }

    // Asks the server not to send the fake releases of auto-repeat to this client. The
    // release/press filter stays in place for servers that refuse. True when it took effect.
    bool setDetectableAutoRepeat(bool on);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void released(int id);
    // The keyboard or modifier mapping changed: key codes of existing grabs may be stale.
    void mappingChanged();

private:
    struct Grab {
        QList<quint8> keycodes;
        quint16 modifiers = 0;
        quint16 numLockMask = 0;
        bool pressTaken = false;
        bool releasePending = false;
        quint32 releaseTime = 0;
        quint32 releaseMarker = 0; // the round trip that decides the pending release
    };

    explicit X11KeyGrabber(void* connection);
    Grab* grabFor(quint8 keycode, const std::function<bool(const Grab&)>& matches, int* id);
    bool handlePress(quint8 keycode, quint16 state, quint32 time);
    bool handleRelease(quint8 keycode, quint32 time);
    void handleMarker(quint32 marker);
    void deliverPendingRelease(int id);
    void refreshLockModifiers();
    void releaseGrab(const Grab& grab);

    struct Private;
    std::unique_ptr<Private> d;
    QHash<int, Grab> m_grabs;
    quint32 m_lastMarker = 0;
};

} // namespace quillet
