"""A build backend for the orvi package that needs only the standard library.

It makes pure-Python wheels of orvi/ (the version comes from
orvi/__init__.py), editable wheels, and source archives. When the variable
ORVI_BUNDLE_LIBRARY names a built liborvi.so, the wheel carries a copy next
to the package and is tagged for this platform.

No hook writes into the source tree.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "orvi"


def _project() -> dict:
    with open(ROOT / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version() -> str:
    text = (PACKAGE / "__init__.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([^"]+)"', text, re.M)
    if not match:
        raise RuntimeError("orvi/__init__.py has no __version__")
    return match.group(1)


def _metadata() -> str:
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {p['name']}",
        f"Version: {_version()}",
        f"Summary: {p['description']}",
        f"Requires-Python: {p['requires-python']}",
    ]
    if "license" in p:
        lines.append(f"License: {p['license']['text']}")
    lines += [f"Classifier: {c}" for c in p.get("classifiers", [])]
    readme = ROOT / p.get("readme", "README.md")
    if readme.exists():
        lines.append("Description-Content-Type: text/markdown")
        return "\n".join(lines) + "\n\n" + readme.read_text(encoding="utf-8")
    return "\n".join(lines) + "\n"


def _dist_info() -> str:
    return f"orvi-{_version()}.dist-info"


def _package_files() -> list[Path]:
    return sorted(
        f for f in PACKAGE.rglob("*")
        if f.is_file() and "__pycache__" not in f.parts and (f.suffix == ".py" or f.name == "py.typed")
    )


def _bundled() -> Path | None:
    lib = os.environ.get("ORVI_BUNDLE_LIBRARY")
    if not lib:
        return None
    # pip runs the backend inside python/; a relative name is taken from
    # there or, as the README writes it, from the checkout's root.
    for base in (Path.cwd(), ROOT.parent):
        path = (base / lib).resolve()
        if path.is_file():
            return path
    raise RuntimeError(f"ORVI_BUNDLE_LIBRARY={lib} is not a file")


def _tag(bundled: bool) -> str:
    if not bundled:
        return "py3-none-any"
    return "py3-none-" + re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _write_wheel(directory: str, entries: list[tuple[str, bytes]], tag: str) -> str:
    version = _version()
    name = f"orvi-{version}-{tag}.whl"
    info = _dist_info()
    pure = "true" if tag.endswith("-any") else "false"
    entries = entries + [
        (f"{info}/METADATA", _metadata().encode()),
        (f"{info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: orvi_build\nRoot-Is-Purelib: {pure}\nTag: {tag}\n".encode()),
        (f"{info}/top_level.txt", b"orvi\n"),
    ]
    record = io.StringIO()
    with zipfile.ZipFile(Path(directory) / name, "w", zipfile.ZIP_DEFLATED) as whl:
        for arcname, data in entries:
            whl.writestr(arcname, data)
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.write(f"{arcname},sha256={digest},{len(data)}\n")
        record.write(f"{info}/RECORD,,\n")
        whl.writestr(f"{info}/RECORD", record.getvalue())
    return name


# --- PEP 517 hooks ----------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = Path(metadata_directory) / _dist_info()
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(), encoding="utf-8")
    return info.name


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    entries = [(f.relative_to(ROOT).as_posix(), f.read_bytes()) for f in _package_files()]
    lib = _bundled()
    if lib is not None:
        entries.append(("orvi/liborvi.so", lib.read_bytes()))
    return _write_wheel(wheel_directory, entries, _tag(lib is not None))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    pth = (str(ROOT) + "\n").encode()
    return _write_wheel(wheel_directory, [("orvi_editable.pth", pth)], "py3-none-any")


def build_sdist(sdist_directory, config_settings=None):
    base = f"orvi-{_version()}"
    name = f"{base}.tar.gz"
    files = [ROOT / "pyproject.toml", ROOT / "README.md", *_package_files(),
             *sorted((ROOT / "build_backend").glob("*.py"))]
    with tarfile.open(Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for f in files:
            if f.exists():
                tar.add(f, arcname=f"{base}/{f.relative_to(ROOT).as_posix()}")
        pkg_info = _metadata().encode()
        ti = tarfile.TarInfo(f"{base}/PKG-INFO")
        ti.size = len(pkg_info)
        tar.addfile(ti, io.BytesIO(pkg_info))
    return name
