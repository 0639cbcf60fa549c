#pragma once

#include "store/caption_source.h"

#include <string>
#include <vector>

namespace kestrune::server {

struct SentenceSegment {
    long long startMs = 0;
    long long endMs = 0;
    std::vector<TimedWord> words;
};

// Words of every cue in order, timed: the cue's own word times, else the cue's time spread over
// its words by character length.
std::vector<TimedWord> timedWords(const std::vector<Cue>& cues);

// Sentences: a segment ends after a word ending in . ! or ? or once it runs past maxMs; a
// fragment shorter than minMs or of one word joins its neighbour.
std::vector<SentenceSegment> mergeIntoSentences(const std::vector<TimedWord>& words, long long maxMs = 10000,
                                                long long minMs = 1200);

// Videos as material to practise: their details, and their captions cut into sentences.
class Captions {
public:
    explicit Captions(CaptionSource& source);

    // The video id of a YouTube link as typed; throws an invalidFields Problem for "url" when it
    // is none.
    static std::string videoIdOf(const std::string& url);

    VideoMetadata metadata(const std::string& videoId);
    // Throws a notFound Problem when the captions hold no words; the source's Problems pass through.
    std::vector<SentenceSegment> sentences(const std::string& videoId);
    // What sentences() reads from now; empty when the captions come from the video service.
    std::string revision(const std::string& videoId) const;

private:
    CaptionSource& _source;
};

} // namespace kestrune::server
