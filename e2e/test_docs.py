"""The names map in docs/NAMES.md leads to the code: every code name it gives is in a file it names."""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent


def rows():
    for line in (ROOT / "docs" / "NAMES.md").read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[0].startswith("`"):
            yield cells


def code_name(cell):
    """The last identifier of the cell's first code span: `A::B (x)` gives B."""
    spans = re.findall(r"`([^`]+)`", cell)
    if not spans or cell.startswith("none"):
        return None
    name = re.split(r"::|\.", re.sub(r"\(.*", "", spans[0]).strip())[-1]
    return name.lstrip("~").strip() or None


def test_every_code_name_is_where_the_map_says():
    missing = []
    for description, code, where in rows():
        name = code_name(code)
        if name is None:
            continue
        places = [ROOT / place.split(" ")[0] for place in re.split(r",\s*", where) if place]
        found = any(
            place.is_dir() or (place.is_file() and re.search(rf"\b{re.escape(name)}\b", place.read_text(errors="replace")))
            for place in places
        )
        if not found:
            missing.append(f"{description}: {name} not in {where}")
    assert not missing, "\n".join(missing)
    assert sum(1 for _ in rows()) > 200
