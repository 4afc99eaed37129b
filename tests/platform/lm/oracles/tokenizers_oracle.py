"""Oracle for the tokenizer tests: the reference `tokenizers` package encodes and decodes each
text of a JSON list with the given tokenizer.json. Prints one JSON object:
{"results": [{"ids": [...], "ids_plain": [...], "decoded": "...", "decoded_skip": "..."}]}
where ids use the post-processor (special tokens added) and ids_plain do not.
"""
import json
import sys

from tokenizers import Tokenizer


def main():
    tokenizer = Tokenizer.from_file(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        texts = json.load(f)
    results = []
    for text in texts:
        ids = tokenizer.encode(text, add_special_tokens=True).ids
        plain = tokenizer.encode(text, add_special_tokens=False).ids
        results.append({
            "ids": ids,
            "ids_plain": plain,
            "decoded": tokenizer.decode(ids, skip_special_tokens=False),
            "decoded_skip": tokenizer.decode(ids, skip_special_tokens=True),
        })
    json.dump({"results": results}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
