#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrune::server {

// English words to the phones of the US English acoustic model (ARPAbet without stress).
// Words of the pronouncing dictionary come from it; others are phonemised by espeak-ng and
// mapped to the same phone set. Safe to use from several threads.
class PronunciationLexicon {
public:
    // Reads the dictionary file ("word PH ON ES" lines, alternatives as "word(2)").
    // Throws std::runtime_error when it cannot be read.
    explicit PronunciationLexicon(const std::string& dictionaryPath);

    // The phones of a word (any case, surrounding punctuation ignored); empty when neither the
    // dictionary nor espeak-ng can say it.
    std::vector<std::string> phones(const std::string& word) const;
    bool contains(const std::string& word) const;
    // Every word of the dictionary with a letter in it, in file order (for choosing other words).
    const std::vector<std::string>& words() const { return _order; }

    // The form under which a word is looked up: lower case, letters, digits and inner apostrophes.
    static std::string lookupForm(const std::string& word);

private:
    std::vector<std::string> spoken(const std::string& word) const;

    std::unordered_map<std::string, std::vector<std::string>> _entries;
    std::vector<std::string> _order;
    static std::mutex _espeakLock; // espeak-ng keeps one global state
};

} // namespace kestrune::server
