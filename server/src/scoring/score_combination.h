#pragma once

#include "scoring/assessment.h"
#include "scoring/word_evidence.h"

#include <string>
#include <vector>

namespace kestrune::server::sphinx {

// Words the strict alignment squeezed next to a word that free phones displaced lost their
// frames to it: they are shown just outside the red band, not judged on frames they never had.
void giveBackSqueezed(std::vector<WordScore>& words, const std::vector<WordEvidence>& evidence);

// The sentence's scores from its weighed words: squeezed words given back, the recognised text,
// the sentence's accuracy, fluency and pronunciation.
Assessment combine(std::vector<WordScore> words, const std::vector<WordEvidence>& found, const std::vector<std::string>& heardInPlace);

} // namespace kestrune::server::sphinx
