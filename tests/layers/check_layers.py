#!/usr/bin/env python3
"""Keeps the tree's shape: each folder under src/ includes only its own layer
and the layers it is drawn above in docs/architecture.md, and the composition
root stays small. Prints every breach and exits 1 when there is one."""

import pathlib
import re
import sys

# Which folders each folder may include besides itself: the arrows of the
# layer drawing. ui and control stand side by side and see neither each other.
MAY_INCLUDE = {
    "base": set(),
    "settings": {"base"},
    "secrets": {"base"},
    "net": {"base"},
    "audio": {"base", "settings"},
    "captions": {"base", "settings"},
    "session": {"base", "settings", "secrets", "audio"},
    "outputs": {"base", "settings", "net", "captions"},
    "update": {"base", "settings"},
    "settings_editor": {"base", "settings", "secrets", "audio", "captions"},
    "control": {"base", "settings", "secrets", "net", "audio", "captions", "session", "outputs"},
    "ui": {"base", "settings", "secrets", "audio", "captions", "session", "outputs", "update", "settings_editor"},
    "app": {"base", "settings", "secrets", "net", "audio", "captions", "session", "outputs", "update",
            "settings_editor", "control", "ui"},
    # devidaz-relay, a program of its own on the servers' plumbing.
    "relay": {"base", "net"},
}
ROOT = "app/translation_display.cpp"
ROOT_MAX_LINES = 400
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def breaches(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in MAY_INCLUDE:
            yield f"{path.relative_to(src)}: a folder the layer drawing does not know"
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target != folder and target in MAY_INCLUDE and target not in MAY_INCLUDE[folder]:
                yield f"{path.relative_to(src)}:{number}: {folder} includes {target}, a layer it is not above"
    lines = len((src / ROOT).read_text(encoding="utf-8").splitlines())
    if lines > ROOT_MAX_LINES:
        yield (f"{ROOT}: {lines} lines, over {ROOT_MAX_LINES}: the root builds, wires and opens dialogs; "
               "what else it does belongs in a layer")


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src")
    found = list(breaches(src))
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
