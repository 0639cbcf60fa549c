#pragma once

#include "scoring/assessment.h"
#include "scoring/sphinx_decoder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kestrune::server {

class PronunciationLexicon;

// What the scorer found about one reference word, before it became an accuracy.
struct WordEvidence {
    double goodness = 0;  // mean phone accuracy from the alignment's goodness of pronunciation, 0-100
    double looped = 0;    // how well the free phone loop's phones over the word's frames match its phones, 0-1
    double heard = 0;     // how well the free word decode over the word's frames matches it, 0-1
    bool aligned = false; // the alignment placed the word in the recording
    size_t phones = 0;
    double pace = 0;      // aligned frames (10 ms) per phone; 3 is as short as the model allows
    bool displaced = false; // the competing alignment put free phones in the word's place
    double freed = 0;       // goodness over the frames the competing alignment gave the word, 0 when displaced,
                            // the strict goodness when that alignment found no path
    double voiced = 0;      // how much of the word's level counts as voice, 0-1
    double overrun = 0;     // share of the word's aligned frames the competing alignment gave to free phones
    double ratio = 0;       // per frame: the alignment's score over the word's frames against the free phone loop's
    double rival = 0;       // per frame: the alignment's score over the word's frames against the competing alignment's
                            // (against the free phone loop's where that found no path); near 0 for a word read as itself
    std::vector<double> gops;      // each phone's goodness of pronunciation in the alignment
    std::vector<double> freedGops; // the same in the competing alignment, empty where it gave the word no frames
    std::vector<int> phoneFrames;  // each phone's frames in the alignment
    std::vector<std::string> loopPhones; // the free phone loop's phone that covers most of each phone's frames ("" for none)
    std::vector<double> loopShares;      // how much of the phone's frames that phone covers, 0-1
};

namespace sphinx {

// What the decodes of one recording found, for judging the sentence's words.
struct Hearing {
    const Recording& recording;
    const std::vector<Segment>& loop;                 // the free phone loop
    const std::vector<Segment>& heard;                // the words of the free word decode
    const std::vector<Segment>& challenge;            // the competing alignment, pauses and loops included
    const std::vector<const Segment*>& challengePath; // its phones and loop phones
    const std::vector<long>& challengeStarts;         // see Challenge
    const std::vector<const Segment*>& path;          // the alignment's phones
    const std::vector<long>& starts;                  // see Alignment
    int frames = 0;                                   // frames the alignment decoded
};

// The sentence's words scored on their own, with the evidence behind each and the free phone
// loop's phones over each word (in IPA).
struct WeighedWords {
    std::vector<WordScore> words;
    std::vector<WordEvidence> evidence;
    std::vector<std::string> heardInPlace;
};

// Each word's phones and accuracy from its goodness of pronunciation, weighed by what the other
// decodes heard over its frames and by its level.
WeighedWords weighWords(const std::vector<std::string>& words, const std::vector<std::vector<std::string>>& wordPhones,
                        const Hearing& hearing, const PronunciationLexicon& lexicon);

double clamp100(double v);

} // namespace sphinx

} // namespace kestrune::server
