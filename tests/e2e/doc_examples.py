"""The examples of the page API reference (docs/content-api.md), as its fenced blocks."""
import os

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "content-api.md")


def doc_blocks(kind, doc=DOC):
    """The fenced blocks of that kind (js, html), each with the line it starts at."""
    blocks, current, start = [], None, 0
    with open(doc, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if current is None and line.rstrip() == "```" + kind:
                current, start = [], number + 1
            elif current is not None and line.rstrip() == "```":
                blocks.append((start, "".join(current)))
                current = None
            elif current is not None:
                current.append(line)
    return blocks
