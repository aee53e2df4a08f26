#!/usr/bin/env python3
"""Type-checks the sample familiar, the familiar that `wispkins-publish new` writes and every js example of docs/content-api.md against sdk/wispkins.d.ts, in one
run of tsc, so that neither the sample nor the reference can drift from the declarations.
Usage: check.py TSC WORKDIR"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from doc_examples import DOC, doc_blocks  # noqa: E402


def main():
    tsc, workdir = sys.argv[1], sys.argv[2]
    os.makedirs(workdir, exist_ok=True)
    examples = doc_blocks("js")
    if not examples:
        print(f"no js examples in {DOC}", file=sys.stderr)
        return 1
    # Each example is the body of an async function, as the end-to-end test runs it.
    parts = ["// @ts-check"]
    for line, code in examples:
        parts.append(f"// docs/content-api.md line {line}\nasync function example_{line}() {{\n{code}}}")
    with open(os.path.join(workdir, "examples.js"), "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    config = {"compilerOptions": {"allowJs": True, "checkJs": True, "noEmit": True, "strict": True,
                                  "target": "ES2017", "lib": ["ES2017", "DOM", "DOM.Iterable"], "types": []},
              "files": [os.path.join(HERE, "wispkins.d.ts"), os.path.join(HERE, "..", "sample-content", "wisp.js"),
                        os.path.join(HERE, "..", "tools", "publish", "template", "content", "familiar.js"),
                        "examples.js"]}
    with open(os.path.join(workdir, "tsconfig.json"), "w", encoding="utf-8") as f:
        json.dump(config, f, indent=1)
    return subprocess.run([tsc, "--noEmit", "-p", workdir]).returncode


if __name__ == "__main__":
    sys.exit(main())
