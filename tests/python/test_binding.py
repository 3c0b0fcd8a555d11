"""The ctypes layer against include/orvi.h: prototypes, constants, layouts,
missing functions and where the library is found."""

from __future__ import annotations

import ctypes
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import orvi
from orvi import _native as N

from conftest import SOURCE_DIR

HEADER = (SOURCE_DIR / "include" / "orvi.h").read_text()

# C spelling of each type used in the header -> the ctypes type the binding must use.
C_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "int32_t": ctypes.c_int32,
    "int64_t": ctypes.c_int64,
    "uint32_t": ctypes.c_uint32,
    "double": ctypes.c_double,
    "const char *": ctypes.c_char_p,
    "char *": ctypes.c_void_p,
    "void *": ctypes.c_void_p,
    "uint8_t *": ctypes.c_void_p,
    "orvi_player *": ctypes.c_void_p,
    "int *": ctypes.POINTER(ctypes.c_int),
    "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "const orvi_io *": ctypes.POINTER(N.OrviIO),
    "const orvi_backend *": ctypes.POINTER(N.OrviBackend),
}


def _norm(base: str) -> str:
    return re.sub(r"\s*\*", " *", " ".join(base.split())).strip()


def _c_type(decl: str) -> str:
    """The type of a parameter without its name: "const char *url" -> "const char *"."""
    decl = " ".join(decl.split())
    name = re.search(r"[A-Za-z_][A-Za-z0-9_]*$", decl)
    assert name, decl
    return _norm(decl[: name.start()])


def header_prototypes() -> dict[str, tuple[str, list[str]]]:
    protos = {}
    for m in re.finditer(r"ORVI_API\s+([^;{]*?)\b(orvi_[a-z0-9_]+)\s*\(([^)]*)\)\s*;", HEADER, re.S):
        params = [p.strip() for p in m.group(3).split(",")]
        args = [] if params == ["void"] else [_c_type(p) for p in params]
        protos[m.group(2)] = (_norm(m.group(1)), args)
    return protos


def test_every_header_function_is_bound_with_its_types():
    protos = header_prototypes()
    assert len(protos) == 68
    assert set(protos) == set(N.PROTOTYPES)
    for name, (ret, args) in protos.items():
        restype, argtypes = N.PROTOTYPES[name]
        assert restype is C_TYPES[ret], f"{name} returns {ret}"
        assert [C_TYPES[a] for a in args] == argtypes, f"{name} takes {args}"


def test_constants_match_the_header():
    defines = dict(re.findall(r"#define (ORVI_[A-Z0-9_]+) \(?(-?\d+)\)?", HEADER))
    for name, value in defines.items():
        short = name[len("ORVI_"):]
        if short == "TICKS_PER_SECOND":
            assert orvi.TICKS_PER_SECOND == int(value)
        elif short.startswith("VERSION_"):
            assert getattr(N, short) == int(value), name
        elif short != "OK":
            assert getattr(N, short) == int(value), name
    version = re.search(r'#define ORVI_VERSION_STRING "([^"]+)"', HEADER)
    assert version and orvi.__version__ == version.group(1)
    assert {c: orvi.error_for(int(v)).code for c, v in defines.items() if c.startswith("ORVI_ERR_")} == {
        c: int(v) for c, v in defines.items() if c.startswith("ORVI_ERR_")
    }


def test_record_layouts_match_the_header_asserts():
    records = {
        "orvi_io": N.OrviIO,
        "orvi_hdr": N.OrviHdr,
        "orvi_stream_desc": N.OrviStreamDesc,
        "orvi_hw_frame": N.OrviHwFrame,
        "orvi_video_frame": N.OrviVideoFrame,
        "orvi_backend": N.OrviBackend,
    }
    sizes = re.findall(r"sizeof\((orvi_[a-z_]+)\) == (\d+)", HEADER)
    offsets = re.findall(r"offsetof\((orvi_[a-z_]+), ([a-z0-9_]+)\) == (\d+)", HEADER)
    assert len(sizes) == 6 and len(offsets) > 30
    for rec, size in sizes:
        assert ctypes.sizeof(records[rec]) == int(size), rec
    for rec, field, offset in offsets:
        assert getattr(records[rec], field).offset == int(offset), f"{rec}.{field}"


def test_backend_slots_are_in_table_order():
    struct = re.search(r"typedef struct orvi_backend \{(.*?)\} orvi_backend;", HEADER, re.S)
    assert struct
    body = re.sub(r"/\*.*?\*/", "", struct.group(1), flags=re.S)
    fields = re.findall(r"([a-z0-9_]+)(?:\[\d+\])?;", body)
    assert [f for f, _ in N.OrviBackend._fields_] == fields


def test_a_missing_function_fails_only_when_called():
    lib = N.Library("libc", ctypes.CDLL(None))  # exports no orvi_ function
    assert not lib.has("orvi_version") and not lib.has("grab_frame")
    with pytest.raises(orvi.MissingFunctionError, match="orvi_grab_frame is not in libc") as info:
        lib.orvi_grab_frame(None, 0, 0, 0, None, 0)
    assert info.value.code == orvi.ERR_UNSUPPORTED
    assert isinstance(info.value, orvi.Error)
    real = orvi.library()
    assert real.has("orvi_pump") and real.has("pump")


def _load_in_subprocess(tmp_path: Path, env: dict[str, str], package_dir: Path) -> subprocess.CompletedProcess[str]:
    code = "import orvi; print(orvi.library().path); print(orvi.version())"
    full_env = {k: v for k, v in os.environ.items() if k not in ("ORVI_LIBRARY", "LD_LIBRARY_PATH")}
    full_env.update(env, PYTHONPATH=str(package_dir))
    return subprocess.run(
        [sys.executable, "-c", code], env=full_env, cwd=tmp_path, capture_output=True, text=True
    )


def test_library_search_order(tmp_path):
    built = Path(os.environ["ORVI_LIBRARY"]).resolve()
    pkg = tmp_path / "pkg"
    shutil.copytree(SOURCE_DIR / "python" / "orvi", pkg / "orvi")

    # ORVI_LIBRARY as a file and as a directory.
    r = _load_in_subprocess(tmp_path, {"ORVI_LIBRARY": str(built)}, pkg)
    assert r.returncode == 0 and r.stdout.splitlines() == [str(built), "1.2.0"], r.stderr
    libdir = tmp_path / "libdir"
    libdir.mkdir()
    (libdir / "liborvi.so").symlink_to(built)
    r = _load_in_subprocess(tmp_path, {"ORVI_LIBRARY": str(libdir)}, pkg)
    assert r.returncode == 0 and r.stdout.splitlines()[0] == str(libdir / "liborvi.so"), r.stderr

    # A bad ORVI_LIBRARY is reported, not passed over.
    r = _load_in_subprocess(tmp_path, {"ORVI_LIBRARY": str(tmp_path / "nothing.so")}, pkg)
    assert r.returncode != 0 and "cannot load liborvi from" in r.stderr

    # The system's search path, here through LD_LIBRARY_PATH.
    r = _load_in_subprocess(tmp_path, {"LD_LIBRARY_PATH": str(built.parent)}, pkg)
    assert r.returncode == 0 and r.stdout.splitlines()[0] == "liborvi.so.1", r.stderr

    # Nowhere at all.
    r = _load_in_subprocess(tmp_path, {}, pkg)
    assert r.returncode != 0 and "liborvi not found" in r.stderr

    # A copy next to the package wins over ORVI_LIBRARY.
    (pkg / "orvi" / "liborvi.so").symlink_to(built)
    r = _load_in_subprocess(tmp_path, {"ORVI_LIBRARY": str(tmp_path / "nothing.so")}, pkg)
    assert r.returncode == 0 and r.stdout.splitlines()[0] == str((pkg / "orvi").resolve() / "liborvi.so")


def test_times_keep_their_ticks():
    t = orvi.Time(15_000_001)
    assert t == 1.5000001 and t.ticks == 15_000_001 and str(t) == "1.5000001"
    assert orvi.to_ticks(t) == 15_000_001
    assert orvi.to_ticks(2) == 20_000_000 and orvi.to_ticks(0.25) == 2_500_000
    assert orvi.to_ticks(-0.00000004) == 0 and orvi.to_ticks(float("inf")) == 2**63 - 1
    with pytest.raises(ValueError):
        orvi.to_ticks(float("nan"))
    assert orvi.Time.from_seconds(1.25).ticks == 12_500_000
