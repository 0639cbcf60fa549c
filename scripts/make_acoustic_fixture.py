"""The acoustic model's reference outputs for the C++ forward pass's test (scripts/make-acoustic-fixture)."""
import argparse
import json
import os
import platform
import wave

import numpy as np
import torch
import transformers
from transformers import Wav2Vec2CTCTokenizer, Wav2Vec2FeatureExtractor, Wav2Vec2ForCTC

MODEL = "facebook/wav2vec2-base-960h"
REVISION = "22aad52d435eb6dbaf354bdad9b0da84ce7d6156"
# Hidden layers summarised, and the channels of each kept frame by frame.
LAYERS = [0, 6, 12]
CHANNELS = [0, 97, 194, 291, 388, 485, 582, 679]


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.astype("<i2").tobytes())


def words_recording(synth, words, out):
    """Joins the words with 0.35 s of silence, each trimmed to where it is heard."""
    gap = np.zeros(int(0.35 * 16000), dtype=np.int16)
    pieces, spans, at = [gap], [], len(gap)
    for i, word in enumerate(words):
        samples = read_wav(os.path.join(synth, f"word-{i}.wav"))
        loud = np.nonzero(np.abs(samples.astype(np.int32)) > 300)[0]
        samples = samples[loud[0]:loud[-1] + 1]
        spans.append({"word": word, "start": round(at / 16000, 4), "end": round((at + len(samples)) / 16000, 4)})
        pieces += [samples, gap]
        at += len(samples) + len(gap)
    write_wav(os.path.join(out, "words.wav"), np.concatenate(pieces))
    with open(os.path.join(out, "words.json"), "w") as f:
        json.dump({"text": " ".join(words), "words": spans}, f, indent=1)
        f.write("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--words", required=True)
    parser.add_argument("--recording", action="append", required=True)
    parser.add_argument("--command", required=True)
    args = parser.parse_args()

    words_recording(args.synth, args.words.split(), args.out)
    torch.set_num_threads(2)
    extractor = Wav2Vec2FeatureExtractor.from_pretrained(MODEL, revision=REVISION)
    model = Wav2Vec2ForCTC.from_pretrained(MODEL, revision=REVISION).eval()
    vocab = {i: t for t, i in Wav2Vec2CTCTokenizer.from_pretrained(MODEL, revision=REVISION).get_vocab().items()}
    recordings = []
    for path in args.recording + [os.path.join(args.out, "words.wav")]:
        samples = read_wav(path).astype(np.float32) / 32768.0
        inputs = extractor(samples, sampling_rate=16000, return_tensors="pt")
        with torch.no_grad():
            result = model(inputs.input_values, output_hidden_states=True)
        log_posteriors = torch.log_softmax(result.logits[0], dim=-1).numpy()
        hidden = {}
        for layer in LAYERS:
            h = result.hidden_states[layer][0].numpy()
            hidden[str(layer)] = {
                "mean": [round(float(x), 4) for x in h.mean(axis=1)],
                "norm": [round(float(x), 3) for x in np.linalg.norm(h, axis=1)],
                "channels": [[round(float(x), 4) for x in h[:, c]] for c in CHANNELS],
            }
        recordings.append({
            "file": os.path.basename(path),
            "frames": int(log_posteriors.shape[0]),
            "heard": greedy_text(log_posteriors, vocab, model.config.pad_token_id),
            "log_posteriors": [[round(float(x), 3) for x in frame] for frame in log_posteriors],
            "hidden": hidden,
        })
    fixture = {
        "command": args.command,
        "model": MODEL,
        "revision": REVISION,
        "made_with": f"torch {torch.__version__}, transformers {transformers.__version__}, Python {platform.python_version()}",
        "hidden_channels": CHANNELS,
        "recordings": recordings,
    }
    with open(os.path.join(args.out, "reference.json"), "w") as f:
        json.dump(fixture, f, separators=(",", ":"))
        f.write("\n")
    with open(os.path.join(args.out, "README.md"), "w") as f:
        f.write(
            "# The acoustic model's reference outputs\n\n"
            f"Made by `{args.command}` with {fixture['made_with']}, from {MODEL} at revision {REVISION}.\n\n"
            "- `reference.json`: for each recording, every frame's log posteriors (3 decimals) and, for hidden layers "
            f"{LAYERS} (0: the transformer's input), each frame's mean, L2 norm and channels {CHANNELS}.\n"
            "  The recordings: the two speechocean762 fixtures beside this folder and `words.wav`.\n"
            "- `words.wav`, `words.json`: the words of `words.json`'s text spoken one by one by espeak-ng "
            "(en-us, 140 words a minute), each trimmed to where it is heard and joined with 0.35 s of silence; "
            "`words.json` gives each word's start and end in seconds.\n")


def greedy_text(log_posteriors, vocab, blank):
    """Greedy CTC decoding: what the model heard, kept in the fixture to read."""
    out, last = [], -1
    for i in log_posteriors.argmax(axis=1):
        if i != last and i != blank:
            out.append(vocab[int(i)])
        last = i
    return "".join(out).replace("|", " ").strip()


if __name__ == "__main__":
    main()
