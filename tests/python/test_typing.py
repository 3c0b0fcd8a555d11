"""The package's annotations hold up under mypy --strict, for the package
itself and for the README's scripts as a user writes them."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR
from test_install import readme_scripts


def test_the_package_and_its_examples_type_check(tmp_path):
    pytest.importorskip("mypy", reason="mypy comes with scripts/install-deps.sh")
    for name, body in readme_scripts().items():
        (tmp_path / name).write_text(body)
    cache = os.path.join(os.environ.get("ORVI_BUILD_DIR", str(tmp_path)), "pycache", "mypy")
    r = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", cache, "orvi", *map(str, tmp_path.glob("*.py"))],
        env={**os.environ, "MYPYPATH": str(SOURCE_DIR / "python")},
        cwd=SOURCE_DIR / "python", capture_output=True, text=True,
    )
    assert r.returncode == 0, r.stdout + r.stderr
