"""Fits the offline scorer's scoring model to the experts' scores of speechocean762's training split.

Reads the feature vectors kestrune-scorer-eval wrote (--features) and the corpus's scores.json, fits
one model on all speakers and one without each of the five folds of speakers (speakers sorted, speaker
k into fold k mod 5), and writes them as the JSON the server compiles in. Deterministic: closed-form
ridge regressions, or trees grown with a fixed seed.
"""

import argparse
import json
import math
import sys

import numpy as np

FOLDS = 5
RIDGE = 1.0
# Share of the experts' perfect words (and phones) the red band's top may hold on fitted speakers.
PERFECT_RED = 0.035
# How far above its words' phone-weighted mean a sentence's accuracy and total may be shown
# (sentenceAboveWords in scoring_model.cpp).
SENTENCE_ABOVE_WORDS = 10.0


def strip_stress(phone):
    return phone.rstrip("0123456789")


def match_phones(ours, theirs):
    """Pairs (ours, theirs) of the longest common subsequence, as kestrune-scorer-eval matches them."""
    n, m = len(ours), len(theirs)
    table = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        for j in range(m - 1, -1, -1):
            table[i][j] = table[i + 1][j + 1] + 1 if ours[i] == theirs[j] else max(table[i + 1][j], table[i][j + 1])
    pairs, i, j = [], 0, 0
    while i < n and j < m:
        if ours[i] == theirs[j]:
            pairs.append((i, j))
            i += 1
            j += 1
        elif table[i + 1][j] >= table[i][j + 1]:
            i += 1
        else:
            j += 1
    return pairs


class Linear:
    """Ridge regression on standardised features, written back as plain weights."""

    kind = "linear"

    def fit(self, x, y):
        mean, scale = x.mean(axis=0), x.std(axis=0)
        scale[scale < 1e-9] = 1.0
        z = (x - mean) / scale
        a = z.T @ z + RIDGE * np.eye(z.shape[1])
        w = np.linalg.solve(a, z.T @ (y - y.mean()))
        self.weights = w / scale
        self.bias = float(y.mean() - self.weights @ mean)
        return self

    def predict(self, x):
        return x @ self.weights + self.bias

    def json(self):
        return {"bias": self.bias, "weights": [float(v) for v in self.weights]}


class Trees:
    """Gradient-boosted regression trees (scikit-learn), written out node by node."""

    kind = "trees"

    def __init__(self, rounds, depth):
        self.rounds, self.depth = rounds, depth

    def fit(self, x, y):
        from sklearn.ensemble import GradientBoostingRegressor

        self.model = GradientBoostingRegressor(n_estimators=self.rounds, max_depth=self.depth, learning_rate=0.1,
                                               subsample=1.0, random_state=0).fit(x, y)
        return self

    def predict(self, x):
        return self.model.predict(x)

    def json(self):
        m = self.model
        trees = []
        for estimator in m.estimators_[:, 0]:
            t = estimator.tree_
            leaf = t.children_left < 0
            trees.append({"feature": [int(-1 if leaf[k] else t.feature[k]) for k in range(t.node_count)],
                          "threshold": [float(t.threshold[k]) if not leaf[k] else 0.0 for k in range(t.node_count)],
                          "value": [float(m.learning_rate * t.value[k][0][0]) if leaf[k] else 0.0 for k in range(t.node_count)],
                          "left": [int(t.children_left[k]) for k in range(t.node_count)],
                          "right": [int(t.children_right[k]) for k in range(t.node_count)]})
        return {"bias": float(m.init_.constant_[0][0]), "trees": trees}


def make(kind):
    return Linear() if kind == "linear" else Trees(rounds=150, depth=4)


def load(features_path, scores_path, utt2spk_path):
    global UNALIGNED
    with open(features_path) as f:
        names = json.loads(f.readline())
        UNALIGNED = names["word"].index("unaligned")
        rows = [json.loads(line) for line in f]
    with open(scores_path) as f:
        scores = json.load(f)
    speakers = {}
    with open(utt2spk_path) as f:
        for line in f:
            utt, spk = line.split()
            speakers[utt] = spk
    fold_of = {s: k % FOLDS for k, s in enumerate(sorted(set(speakers.values())))}
    utterances = []
    for row in rows:
        expert = scores.get(row["id"])
        if expert is None:
            continue
        u = {"id": row["id"], "fold": fold_of[speakers[row["id"]]], "row": row, "expert": expert,
             "phone_labels": [[None] * len(p) for p in row["phones"]], "word_labels": [None] * len(row["phones"])}
        if len(expert["words"]) == len(row["phones"]):
            for i, w in enumerate(expert["words"]):
                u["word_labels"][i] = float(w["accuracy"])
                if w["phone_scores"] is None:
                    continue
                theirs = [strip_stress(p) for p in w["phones"]]
                for ours, their in match_phones(row["phones"][i], theirs):
                    u["phone_labels"][i][ours] = float(w["phone_scores"][their])
        utterances.append(u)
    return names, utterances


UNALIGNED = None  # the index of the word feature "unaligned", set by load()


def unaligned(u, i):
    return u["row"]["word"][i][UNALIGNED] == 1.0


def stack_word(word_x, phone_scores):
    n = max(len(phone_scores), 1)
    return list(word_x) + [sum(phone_scores) / n, min(phone_scores) if phone_scores else 0.0]


def stack_sentence(sentence_x, word_scores, phone_scores, phonemes):
    weighted = weight = low = phone_sum = phone_count = 0.0
    lowest = 10.0
    for i, s in enumerate(word_scores):
        w = max(phonemes[i], 1)
        weighted += s * w
        weight += w
        lowest = min(lowest, s)
        low += 1 if s < 5.5 else 0
        phone_sum += sum(phone_scores[i])
        phone_count += len(phone_scores[i])
    n = max(len(word_scores), 1)
    return list(sentence_x) + [weighted / weight if weight > 0 else 0.0, lowest if word_scores else 0.0, low / n,
                               phone_sum / phone_count if phone_count > 0 else 0.0]


class ModelSet:
    """Phone, word and sentence models, and the knots that put their predictions on 0-100."""

    def __init__(self, kind):
        self.kind = kind

    # A word the alignment could not place scores 0, phones and all (as ScoringModel::apply does).
    def phone_scores(self, u):
        return [[0.0] * len(p) if unaligned(u, i) else list(np.clip(self.phone.predict(np.array(p)), 0, 2)) if p else []
                for i, p in enumerate(u["row"]["phone"])]

    def word_scores(self, u, phone_scores):
        x = [stack_word(u["row"]["word"][i], phone_scores[i]) for i in range(len(phone_scores))]
        scores = list(np.clip(self.word.predict(np.array(x)), 0, 10)) if x else []
        return [0.0 if unaligned(u, i) else s for i, s in enumerate(scores)]

    def sentence_x(self, u, word_scores, phone_scores):
        return stack_sentence(u["row"]["sentence"], word_scores, phone_scores, u["row"]["phonemes"])

    def fit(self, train):
        px, py = [], []
        for u in train:
            for i, word in enumerate(u["row"]["phone"]):
                for k, x in enumerate(word):
                    if u["phone_labels"][i][k] is not None:
                        px.append(x)
                        py.append(u["phone_labels"][i][k])
        self.phone = make(self.kind).fit(np.array(px), np.array(py))
        wx, wy, stacked = [], [], []
        for u in train:
            ps = self.phone_scores(u)
            stacked.append(ps)
            for i in range(len(ps)):
                if u["word_labels"][i] is not None:
                    wx.append(stack_word(u["row"]["word"][i], ps[i]))
                    wy.append(u["word_labels"][i])
        self.word = make(self.kind).fit(np.array(wx), np.array(wy))
        sx, sy = [], {k: [] for k in ("accuracy", "fluency", "prosodic", "total")}
        word_predictions, phone_predictions = [], []
        for u, ps in zip(train, stacked):
            ws = self.word_scores(u, ps)
            sx.append(self.sentence_x(u, ws, ps))
            for k in sy:
                sy[k].append(float(u["expert"][k]))
            for i in range(len(ws)):
                if u["word_labels"][i] is not None:
                    word_predictions.append((ws[i], u["word_labels"][i]))
                for k in range(len(ps[i])):
                    if u["phone_labels"][i][k] is not None:
                        phone_predictions.append((ps[i][k], u["phone_labels"][i][k]))
        # Sentences: a linear fit in either case; their few thousand examples do not carry trees.
        self.sentence = {k: Linear().fit(np.array(sx), np.array(v)) for k, v in sy.items()}
        self.word_bands = bands(word_predictions, perfect=lambda y: y >= 10, wrong=lambda y: y <= 5, top=10)
        self.phone_bands = bands(phone_predictions, perfect=lambda y: y >= 2, wrong=lambda y: y < 0.5, top=2)
        # Sentence predictions are on the experts' scale: <= 5 red, 6-9 amber, 10 green.
        self.sentence_bands = [0.0, 5.5, 9.5, 10.0]
        return self

    def apply(self, u):
        """The scores the server sends, as ScoringModel::apply computes them."""
        ps = self.phone_scores(u)
        ws = self.word_scores(u, ps)
        if not ws:
            return {"accuracy": 0.0, "fluency": 0.0, "prosody": 0.0, "pronunciation": 0.0, "words": [], "phonemes": []}
        x = np.array([self.sentence_x(u, ws, ps)])
        sentence = {k: shown(float(np.clip(m.predict(x)[0], 0, 10)), self.sentence_bands) for k, m in self.sentence.items()}
        words = [shown(w, self.word_bands) for w in ws]
        # Not shown much better than its words: a recording of another sentence, which the experts
        # never scored, would otherwise land at the corpus's low end.
        weights = [max(n, 1) for n in u["row"]["phonemes"]]
        if weights:
            cap = sum(w * n for w, n in zip(words, weights)) / sum(weights) + SENTENCE_ABOVE_WORDS
            sentence["accuracy"] = min(sentence["accuracy"], cap)
            sentence["total"] = min(sentence["total"], cap)
        return {"accuracy": sentence["accuracy"], "fluency": sentence["fluency"], "prosody": sentence["prosodic"],
                "pronunciation": sentence["total"], "words": words,
                "phonemes": [[shown(p, self.phone_bands) for p in word] for word in ps]}

    def json(self):
        return {"phone": self.phone.json(), "word": self.word.json(),
                "sentence": {k: m.json() for k, m in self.sentence.items()},
                "phone_bands": self.phone_bands, "word_bands": self.word_bands, "sentence_bands": self.sentence_bands}


def bands(pairs, perfect, wrong, top):
    """Knots for 0, 55, 85 and 100: the red band's top where PERFECT_RED of the perfect ones fall below
    it, the green band's bottom where perfect and not perfect are best told apart (Youden's J)."""
    predictions = np.array([p for p, _ in pairs])
    labels = np.array([y for _, y in pairs])
    good = np.sort(predictions[np.array([perfect(y) for y in labels])])
    red = float(np.quantile(good, PERFECT_RED))
    candidates = np.unique(np.quantile(predictions, np.linspace(0.05, 0.995, 400)))
    is_perfect = np.array([perfect(y) for y in labels])
    best, green = -1.0, red
    for t in candidates:
        if t <= red:
            continue
        j = np.mean(predictions[is_perfect] >= t) - np.mean(predictions[~is_perfect] >= t)
        if j > best:
            best, green = j, float(t)
    hundred = max(float(np.quantile(good, 0.99)), green + 1e-3 * top)
    low = min(0.0, red - 1e-3 * top)
    if not green > red:
        green = red + 1e-3 * top
    return [low, red, green, hundred]


def shown(prediction, knots):
    at, marks = knots, (0.0, 55.0, 85.0, 100.0)
    if not prediction > at[0]:
        return 0.0
    for k in range(1, 4):
        if prediction <= at[k]:
            return marks[k - 1] + (marks[k] - marks[k - 1]) * (prediction - at[k - 1]) / (at[k] - at[k - 1])
    return 100.0


def pearson(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    return float(np.corrcoef(a, b)[0, 1]) if len(a) > 1 else float("nan")


def held_out_figures(model, test):
    """Quick figures of a fold, as the eval counts them (for choosing a model kind)."""
    phone, word, total, fluency, wrong, perfect = ([], []), ([], []), ([], []), ([], []), [0, 0], [0, 0]
    for u in test:
        s = model.apply(u)
        total[0].append(s["pronunciation"])
        total[1].append(u["expert"]["total"])
        fluency[0].append(s["fluency"])
        fluency[1].append(u["expert"]["fluency"])
        for i, w in enumerate(s["words"]):
            y = u["word_labels"][i]
            if y is None:
                continue
            word[0].append(w)
            word[1].append(y)
            if y <= 5:
                wrong[0] += w < 55
                wrong[1] += 1
            if y >= 10:
                perfect[0] += w < 55
                perfect[1] += 1
            for k, p in enumerate(s["phonemes"][i]):
                if u["phone_labels"][i][k] is not None:
                    phone[0].append(p)
                    phone[1].append(u["phone_labels"][i][k])
    return {"phone_r": pearson(*phone), "word_r": pearson(*word), "total_r": pearson(*total), "fluency_r": pearson(*fluency),
            "wrong_red": 100.0 * wrong[0] / max(wrong[1], 1), "perfect_red": 100.0 * perfect[0] / max(perfect[1], 1)}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--features", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--kind", choices=("linear", "trees"), default="linear")
    ap.add_argument("--out", required=True)
    ap.add_argument("--check", help="write the scores of these utterances (comma-separated ids) for the server's test")
    ap.add_argument("--check-out")
    ap.add_argument("--command", default="")
    args = ap.parse_args()

    names, utterances = load(args.features, f"{args.data}/scores.json", f"{args.data}/utt2spk")
    folds, figures = [], []
    for f in range(FOLDS):
        model = ModelSet(args.kind).fit([u for u in utterances if u["fold"] != f])
        folds.append(model)
        figures.append(held_out_figures(model, [u for u in utterances if u["fold"] == f]))
        print(f"fold {f + 1}: " + ", ".join(f"{k} {v:.3f}" for k, v in figures[-1].items()), file=sys.stderr)
    mean = {k: sum(f[k] for f in figures) / FOLDS for k in figures[0]}
    print("mean over folds: " + ", ".join(f"{k} {v:.3f}" for k, v in mean.items()), file=sys.stderr)
    full = ModelSet(args.kind).fit(utterances)

    word_names = names["word"] + ["phone_mean", "phone_lowest"]
    sentence_names = names["sentence"] + ["word_mean", "word_lowest", "word_low_share", "phone_mean"]
    description = {
        "made_by": args.command,
        "data": "speechocean762, training split: 2,500 utterances of 125 speakers with five experts' scores "
                "(Junbo Zhang et al., Interspeech 2021; CC BY 4.0)",
        "kind": args.kind,
        "folds": "speakers sorted, speaker k into fold k mod 5 (1-5); folds[k-1] is fitted without fold k",
        "held_out": mean,
    }
    out = {"format": 1, "description": description,
           "features": {"phone": names["phone"], "word": word_names, "sentence": sentence_names},
           "model": full.json(), "folds": [m.json() for m in folds]}
    with open(args.out, "w") as f:
        json.dump(out, f, separators=(",", ":"), allow_nan=False)
        f.write("\n")

    if args.check and args.check_out:
        by_id = {u["id"]: u for u in utterances}
        checks = {i: dict(full.apply(by_id[i]), text=by_id[i]["expert"]["text"]) for i in args.check.split(",")}
        with open(args.check_out, "w") as f:
            json.dump(checks, f, indent=1, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
