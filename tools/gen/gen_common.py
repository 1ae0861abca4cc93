"""What the table generators in this folder share: reading a data file's
lines and writing the generated source only when it changed (so that an
unchanged table does not rebuild its users)."""


def read_lines(source):
    """The file's lines, without the empty one after a final newline."""
    with open(source, encoding="ascii", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def write_if_changed(target, text):
    try:
        with open(target, encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
