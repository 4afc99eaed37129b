"""Oracle for the chat-template tests: the reference `jinja2` package renders each case of a JSON
file ({"template": path, "context": {...}}) in the environment chat templates are rendered with
by the model tooling (sandboxed, trim_blocks, lstrip_blocks, loop controls, tojson without HTML
escaping, raise_exception, namespace). Prints [{"text": ...} or {"error": ...}] in case order.
"""
import json
import sys

import jinja2
import jinja2.ext
from jinja2.sandbox import ImmutableSandboxedEnvironment


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def environment():
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=[jinja2.ext.loopcontrols])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    return env


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    env = environment()
    results = []
    for case in cases:
        with open(case["template"], encoding="utf-8") as f:
            source = f.read()
        try:
            results.append({"text": env.from_string(source).render(**case["context"])})
        except jinja2.exceptions.TemplateError as e:
            results.append({"error": str(e)})
    json.dump(results, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
