/*
 * Turns an English word into phones by two routes. The constructor reads the dictionary into a map
 * once; phones() normalises the word, answers from the map when it can, and otherwise has
 * espeak-ng write the word in IPA, which is then cut into the same phone set. The map does not
 * change after construction, so lookups take no lock, while the espeak-ng route runs under one
 * process-wide mutex.
 */
#include "scoring/pronunciation_lexicon.h"

#if KESTRUNE_HAVE_ESPEAK_NG
#include <espeak-ng/speak_lib.h>
#endif

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kestrune::server {

std::mutex PronunciationLexicon::_espeakLock;

namespace {

// espeak-ng's American English IPA symbols to the model's phones, longest symbols first.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ipaPhones()
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> t = {
            {"aɪə", {"AY", "ER"}}, {"aʊə", {"AW", "ER"}}, {"tʃ", {"CH"}}, {"dʒ", {"JH"}}, {"aɪ", {"AY"}},
            {"aʊ", {"AW"}}, {"eɪ", {"EY"}}, {"oʊ", {"OW"}}, {"əʊ", {"OW"}}, {"ɔɪ", {"OY"}}, {"ɪə", {"IH", "R"}},
            {"ɛə", {"EH", "R"}}, {"ʊə", {"UH", "R"}}, {"ɑː", {"AA"}}, {"ɔː", {"AO"}}, {"ɜː", {"ER"}}, {"iː", {"IY"}},
            {"uː", {"UW"}}, {"oː", {"AO"}}, {"ɚ", {"ER"}}, {"ɝ", {"ER"}}, {"ɐ", {"AH"}}, {"ə", {"AH"}},
            {"ʌ", {"AH"}}, {"æ", {"AE"}}, {"a", {"AE"}}, {"ɑ", {"AA"}}, {"ɒ", {"AA"}}, {"ɔ", {"AO"}},
            {"ɛ", {"EH"}}, {"e", {"EH"}}, {"ɪ", {"IH"}}, {"ᵻ", {"IH"}}, {"i", {"IY"}}, {"ʊ", {"UH"}},
            {"u", {"UW"}}, {"o", {"OW"}}, {"ɜ", {"ER"}}, {"b", {"B"}}, {"d", {"D"}}, {"ð", {"DH"}},
            {"f", {"F"}}, {"ɡ", {"G"}}, {"g", {"G"}}, {"h", {"HH"}}, {"j", {"Y"}}, {"k", {"K"}},
            {"l", {"L"}}, {"m", {"M"}}, {"n", {"N"}}, {"ŋ", {"NG"}}, {"p", {"P"}}, {"ɹ", {"R"}},
            {"r", {"R"}}, {"ɾ", {"T"}}, {"s", {"S"}}, {"ʃ", {"SH"}}, {"t", {"T"}}, {"θ", {"TH"}},
            {"v", {"V"}}, {"w", {"W"}}, {"z", {"Z"}}, {"ʒ", {"ZH"}}, {"x", {"K"}}, {"ʔ", {}},
        };
        // Matching takes the first symbol that fits, so a symbol must come before its own
        // prefixes: "aɪ" gives AY, but with "a" tried first it would give AE and then IH. Lengths
        // are in bytes, which is enough because a prefix is always shorter.
        std::stable_sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return t;
    }();
    return table;
}

std::vector<std::string> ipaToPhones(const std::string& ipa)
{
    // Stress, length and tie marks carry no phone of their own. A length mark inside a table
    // symbol such as "iː" is consumed with that symbol and never gets here.
    static const std::vector<std::string> ignored = {"ˈ", "ˌ", "ː", "ˑ", "_", " ", "\n", "-", "̩", "͡"};
    std::vector<std::string> out;
    size_t at = 0;
    while (at < ipa.size()) {
        bool matched = false;
        for (const auto& mark : ignored) {
            if (ipa.compare(at, mark.size(), mark) == 0) {
                at += mark.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        for (const auto& [symbol, phones] : ipaPhones()) {
            if (ipa.compare(at, symbol.size(), symbol) == 0) {
                // May add two phones ("ɪə" gives IH R) or none (the glottal stop), but the
                // position still moves on.
                out.insert(out.end(), phones.begin(), phones.end());
                at += symbol.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            // A symbol we do not know: skip the whole UTF-8 character.
            ++at;
            // Continuation bytes have the form 10xxxxxx; stopping inside a character would leave
            // the next comparison misaligned.
            while (at < ipa.size() && (static_cast<unsigned char>(ipa[at]) & 0xC0) == 0x80)
                ++at;
        }
    }
    return out;
}

} // namespace

PronunciationLexicon::PronunciationLexicon(const std::string& dictionaryPath)
{
    std::ifstream file(dictionaryPath);
    if (!file)
        throw std::runtime_error("cannot read the pronouncing dictionary " + dictionaryPath);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string word;
        if (!(fields >> word))
            continue;
        if (word.find('(') != std::string::npos)
            continue; // alternative pronunciations: the first one serves
        std::vector<std::string> phones;
        for (std::string phone; fields >> phone;) {
            // The rest of the line after a lone "#" is a remark, not phones.
            if (phone == "#")
                break;
            phones.push_back(phone);
        }
        if (phones.empty())
            continue;
        // emplace keeps the first entry of a repeated word, and only that one enters _order, so
        // words() holds no duplicates. Keys stay as the file spells them, while lookups are
        // lowercased.
        const auto [it, added] = _entries.emplace(word, std::move(phones));
        if (added && std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isalpha(c); }))
            _order.push_back(word);
    }
    if (_entries.empty())
        throw std::runtime_error("the pronouncing dictionary " + dictionaryPath + " holds no words");
}

// An apostrophe counts only after a first letter or digit, and trailing ones are cut: "'Don't,"
// becomes "don't" and "dogs'" becomes "dogs". Bytes from 0x80 up pass unchanged, which keeps UTF-8
// characters whole but does not lowercase them. Pure punctuation gives an empty form.
std::string PronunciationLexicon::lookupForm(const std::string& word)
{
    std::string form;
    for (unsigned char c : word) {
        if (std::isalnum(c))
            form += char(std::tolower(c));
        else if (c == '\'' && !form.empty())
            form += '\'';
        else if (c >= 0x80)
            form += char(c);
    }
    while (!form.empty() && form.back() == '\'')
        form.pop_back();
    return form;
}

bool PronunciationLexicon::contains(const std::string& word) const
{
    // Asks the dictionary alone, so phones() may still return something for a word this denies.
    return _entries.count(lookupForm(word)) > 0;
}

std::vector<std::string> PronunciationLexicon::phones(const std::string& word) const
{
    const std::string form = lookupForm(word);
    if (form.empty())
        return {};
    if (const auto it = _entries.find(form); it != _entries.end())
        return it->second;
    return spoken(form);
}

std::vector<std::string> PronunciationLexicon::spoken(const std::string& word) const
{
#if !KESTRUNE_HAVE_ESPEAK_NG
    // A build without espeak-ng (Windows: Debian's source of it cannot be had here) knows only
    // the dictionary's words.
    (void)word;
    return {};
#else
    // Taken before the set-up below and held to the end, since both the initialisation and each
    // conversion use espeak-ng's global state.
    std::lock_guard guard(_espeakLock);
    // Runs once per process; a failure is remembered, and later calls then return no phones
    // without trying again.
    static bool ready = [] {
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0)
            return false;
        return espeak_SetVoiceByName("en-us") == EE_OK;
    }();
    if (!ready)
        return {};
    std::string ipa;
    const void* text = word.c_str();
    // Phonemes of each clause in turn, separated by "_" so that tied symbols stay apart.
    while (text) {
        // Each call converts one clause and moves text forward, setting it to null at the end,
        // which ends the loop. The separator character sits in the mode's bits from 8 up. The
        // result is copied at once because espeak-ng reuses its buffer.
        const char* part = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, espeakPHONEMES_IPA | ('_' << 8));
        if (!part)
            break;
        ipa += part;
        ipa += ' ';
    }
    std::vector<std::string> phones;
    std::istringstream pieces(ipa);
    // Mapping each piece by itself keeps a separated "t_ʃ" as T SH, where an unbroken "tʃ" becomes
    // CH.
    for (std::string piece; std::getline(pieces, piece, '_');) {
        const auto mapped = ipaToPhones(piece);
        phones.insert(phones.end(), mapped.begin(), mapped.end());
    }
    return phones;
#endif
}

} // namespace kestrune::server
