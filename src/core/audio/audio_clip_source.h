#pragma once

#include "core/platform/audio_player.h"

#include <QString>

namespace kestrune {

// Sources for the audio player made from files.
class AudioClipSource {
public:
    // The file at the absolute form of path, as a file URI (a drive letter on Windows).
    static AudioSource file(const QString& path);
};

} // namespace kestrune
