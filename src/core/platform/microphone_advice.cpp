#include "core/platform/microphone_advice.h"

namespace kestrune {

QString microphoneAdvice()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Check Settings → System → Sound → Input, and Settings → Privacy & security → Microphone.");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Check System Settings → Sound → Input, and Privacy & Security → Microphone.");
#else
    return QStringLiteral("Check the input device in your sound settings (PulseAudio or PipeWire, for example with "
                          "pavucontrol): that one is chosen and not muted.");
#endif
}

QString quotedDevice(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("(unnamed)") : QStringLiteral("“%1”").arg(name);
}

QString microphoneBlockedText()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Microphone blocked. On Windows: Settings → Privacy & security → Microphone → turn on access for "
                          "desktop apps, then try again.");
#else
    return QStringLiteral("Microphone blocked. ") + microphoneAdvice() + QStringLiteral(" Then try again.");
#endif
}

} // namespace kestrune
