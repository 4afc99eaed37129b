"""Validates documents against a JSON schema with the jsonschema package.

Argument: a JSON file {"schema": <schema>, "documents": ["<json text>", ...]}. Prints a JSON list
holding, per document, null when it is valid, else the validator's message (or the parse error).
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    validator = jsonschema.Draft202012Validator(request["schema"])
    out = []
    for text in request["documents"]:
        try:
            # strict: raw control characters inside strings are errors, as the standard says
            value = json.loads(text, strict=True)
        except ValueError as e:
            out.append("not JSON: " + str(e))
            continue
        errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
        out.append(errors[0].message if errors else None)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
