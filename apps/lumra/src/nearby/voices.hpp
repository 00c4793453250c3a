#pragma once

// The talk's spoken translation read by the reading-aloud voices: the Korean voice, the
// stock voices where installed, else the system's voices.

#include "lumra/speech/voices.hpp"
#include "nearby/dub.hpp"

namespace lumra::nearby {

// A language no voice here reads renders nothing; a voice that fails gives its message.
RendererMaker reading_voices(speech::VoiceSources sources = {});

}  // namespace lumra::nearby
