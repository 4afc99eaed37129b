"""Peer of the tokenizer benchmark: the reference `tokenizers` package encodes the same documents
with the same tokenizer.json, one document per call, single-threaded. Prints the seconds of each
timed pass (after one warm-up pass) as a JSON list."""
import json
import sys
import time

from tokenizers import Tokenizer


def main():
    tokenizer = Tokenizer.from_file(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        documents = json.load(f)
    passes = int(sys.argv[3])
    for d in documents:
        tokenizer.encode(d, add_special_tokens=False)
    times = []
    for _ in range(passes):
        start = time.perf_counter()
        for d in documents:
            tokenizer.encode(d, add_special_tokens=False)
        times.append(time.perf_counter() - start)
    json.dump(times, sys.stdout)


if __name__ == "__main__":
    main()
