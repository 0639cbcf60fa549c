#pragma once

#include "scoring/phone_loop.h"

#include <string>
#include <vector>

namespace kestrune::server {
class DecoderPool;
}

namespace kestrune::server::sphinx {

// What an alignment may find in place of a reference word: nothing else (every word is said),
// nothing at all (the word is left out), or any run of phones. The last is the competing
// hypothesis: a word read as another word costs its own phones more than the loop's entry, a
// word read as itself does not, and its neighbours keep their own frames.
enum class InPlace { nothing, skip, anyPhones };

// The grammar of the sentence's phones (one list per word) for an alignment.
std::string grammar(const std::vector<std::vector<std::string>>& wordPhones, InPlace inPlace);

// Makes the grammar text the decoder's search; false when it cannot.
bool alignTo(ps_decoder_t* ps, const std::string& text);

// Where the sentence's words lie in the recording. The path points into strict or fallback: an
// alignment is moved, never copied.
struct Alignment {
    Alignment() = default;
    Alignment(Alignment&&) = default;
    Alignment(const Alignment&) = delete;
    Alignment& operator=(const Alignment&) = delete;

    int frames = 0;                   // frames the alignment decoded
    std::vector<Segment> strict;      // the strict alignment's segments
    std::vector<Segment> fallback;    // those of the alignment used when the strict one lost its way
    std::vector<const Segment*> path; // the aligned phones, pauses taken out
    std::vector<long> starts;         // each word's first phone on the path, -1 for a word not placed
};

// Aligns the sentence's phones to the recording, on the senone scores of its phone loop: strictly,
// and where that loses its way, leniently (words may be left out) or the longest start of the
// sentence that aligns strictly. Throws an internal Problem when a grammar cannot be set up.
Alignment alignSentence(std::vector<std::vector<std::string>> wordPhones, const Recording& recording, SenoneStream& senones,
                        DecoderPool& aligners, DecoderPool& lenientAligners);

// The competing alignment's phones and loop phones, and for each word the index of its first phone
// on them, or -1 where loop phones took its place; starts is empty when the path is not one its
// grammar allows. The path points into the decode's segments.
struct Challenge {
    std::vector<const Segment*> path;
    std::vector<long> starts;
};
Challenge challengeOf(const std::vector<Segment>& challenge, const std::vector<std::vector<std::string>>& wordPhones);

} // namespace kestrune::server::sphinx
