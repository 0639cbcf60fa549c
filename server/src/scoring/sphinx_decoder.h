#pragma once

#include "base/wav_audio.h"

#include <string>
#include <vector>

typedef struct ps_decoder_s ps_decoder_t;

// The offline scorer's steps, on PocketSphinx decodes of one recording.
namespace kestrune::server::sphinx {

// The phones of the acoustic model, each also a one-phone "word" of the aligner's grammar.
extern const std::vector<std::string> modelPhones;
inline const std::string phoneWordPrefix = "ph_";
// The same phones as "words" of the competing alignment's free loop, told apart from a word's own.
inline const std::string loopWordPrefix = "any_";
inline constexpr int frameMs = 10;

struct Segment {
    std::string label;
    int first = 0; // frames, inclusive
    int last = 0;
    double score = 0; // acoustic score, natural log
};

enum class DecoderKind { aligner, lenientAligner, challenger, phoneLoop, recogniser };

// A new decoder of the kind, null when it cannot be made. senoneDir: where the decoder leaves the
// senone scores of each decode (the phone loop only).
ps_decoder_t* makeDecoder(const std::string& modelDir, DecoderKind kind, const std::string& senoneDir = {});

// The best path's segments of the decode just ended.
std::vector<Segment> segmentsOf(ps_decoder_t* ps, int& frames);

// Decodes the whole recording with the decoder's current search; the best path's segments.
std::vector<Segment> decode(ps_decoder_t* ps, const Recording& recording, int& frames);

bool isModelPhone(const std::string& label);
// A phone of the model in IPA.
std::string ipaOf(const std::string& phone);

// The words of the free decode, without pauses, fillers and sentence marks.
std::vector<Segment> heardWords(const std::vector<Segment>& decoded);

} // namespace kestrune::server::sphinx
