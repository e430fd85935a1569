"""The README's Python quick start runs as written."""

import contextlib
import io
import os

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, "..", "..", "README.md")


def quick_start():
    text = open(README, encoding="utf-8").read()
    block = text.split("<!-- python-quickstart -->", 1)[1].split("<!-- /python-quickstart -->")[0]
    return block.strip().removeprefix("```python").removesuffix("```")


def test_quick_start_runs():
    shown = io.StringIO()
    with contextlib.redirect_stdout(shown):
        exec(compile(quick_start(), "README quick start", "exec"), {})
    lines = shown.getvalue().splitlines()
    assert lines[0] == "['CITIES']"
    assert "('Populati', 'num', 8, 'Population (2020)')" in lines[1]
    assert "Zürich" in shown.getvalue() and lines[-2:] == ["2", "1"]
