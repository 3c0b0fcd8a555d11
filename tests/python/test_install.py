"""`pip install ./python` into a fresh virtual environment, with no index,
as a user would run it, and the README's scripts."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import orvi

from conftest import SOURCE_DIR, fixture, needs

PACKAGE = SOURCE_DIR / "python"
LIBRARY = Path(os.environ["ORVI_LIBRARY"]).resolve()


def clean_env(**extra: str) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ORVI_LIBRARY", "ORVI_BUNDLE_LIBRARY")}
    env.update(extra)
    return env


def run(*args: str | Path, **kw):  # type: ignore[no-untyped-def]
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


@pytest.fixture(scope="module")
def venv(tmp_path_factory):  # type: ignore[no-untyped-def]
    path = tmp_path_factory.mktemp("venv") / "venv"
    run(sys.executable, "-m", "venv", path)
    return path


def source_listing() -> list[str]:
    return sorted(str(p.relative_to(PACKAGE)) for p in PACKAGE.rglob("*") if "__pycache__" not in p.parts)


PLAY = (
    "import orvi, sys\n"
    "print(orvi.library().path)\n"
    "with orvi.open(sys.argv[1]) as p:\n"
    "    fake = p.install_fake()\n"
    "    p.play_to_end(budget_ms=0)\n"
    "    print(fake.log['presented'])\n"
)


def test_pip_installs_into_a_fresh_venv(venv, tmp_path):
    before = source_listing()
    pip, python = venv / "bin" / "pip", venv / "bin" / "python"
    run(pip, "install", "--no-index", PACKAGE, cwd=tmp_path, env=clean_env())
    assert source_listing() == before  # the build wrote nothing into the checkout
    site = Path(run(python, "-c", "import orvi; print(orvi.__file__)", env=clean_env()).stdout.strip()).parent
    assert (site / "py.typed").is_file() and not (site / "liborvi.so").exists()
    out = run(python, "-c", PLAY, fixture("av.mkv"), cwd=tmp_path, env=clean_env(ORVI_LIBRARY=str(LIBRARY)))
    assert out.stdout.split() == [str(LIBRARY), "50"]

    # The library bundled into the package is found without ORVI_LIBRARY.
    run(pip, "install", "--no-index", "--force-reinstall", PACKAGE, cwd=tmp_path,
        env=clean_env(ORVI_BUNDLE_LIBRARY=str(LIBRARY)))
    out = run(python, "-c", PLAY, fixture("av.mkv"), cwd=tmp_path, env=clean_env())
    assert out.stdout.split() == [str(site / "liborvi.so"), "50"]
    assert source_listing() == before


def readme_scripts() -> dict[str, str]:
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme.split("## From Python", 1)[1].split("\n## ", 1)[0]
    return dict(re.findall(r"```python\n# ([a-z_]+\.py)[^\n]*\n(.*?)```", section, re.S))


@needs("orvi_grab_frame_to_file", "orvi_framemd5")
def test_readme_scripts_run(tmp_path):
    scripts = readme_scripts()
    assert set(scripts) == {"thumbnails.py", "checksums.py", "mean_luma.py"}
    clip = tmp_path / "clip.mkv"
    clip.write_bytes(Path(fixture("av.mkv")).read_bytes())
    env = clean_env(ORVI_LIBRARY=str(LIBRARY), PYTHONPATH=str(PACKAGE))
    for name, body in scripts.items():
        (tmp_path / name).write_text(body)
    out = run(sys.executable, tmp_path / "thumbnails.py", clip, cwd=tmp_path, env=env).stdout
    thumb = tmp_path / "clip.thumb.png"
    assert str(thumb) in out and thumb.read_bytes()[:4] == b"\x89PNG"
    out = run(sys.executable, tmp_path / "checksums.py", clip, cwd=tmp_path, env=env).stdout
    assert "50 frames" in out and (tmp_path / "clip.mkv.framemd5").read_text().startswith("#format:")
    lines = run(sys.executable, tmp_path / "mean_luma.py", clip, cwd=tmp_path, env=env).stdout.splitlines()
    assert len(lines) == 50 and all(0 < float(line.split()[1]) < 255 for line in lines)
