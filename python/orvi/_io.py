"""Binary file objects as sources, through the host input callbacks."""

from __future__ import annotations

import ctypes
import io
import os
import select
import stat
import time
from typing import Any, Callable

from . import _native as N
from ._backend import _release, _Shared


def is_file_object(source: Any) -> bool:
    return not isinstance(source, (str, bytes, os.PathLike)) and callable(getattr(source, "read", None))


def name_hint(source: Any, name: str | bytes | os.PathLike[str] | os.PathLike[bytes] | None) -> bytes | None:
    """The format hint handed to the demuxer: the given name, else the file
    object's own name when it has one."""
    if name is None:
        name = getattr(source, "name", None)
        if not isinstance(name, (str, bytes, os.PathLike)):
            return None
    return os.fsencode(name)


def _pollable_fd(f: Any) -> int | None:
    """The descriptor of a file object that reads a pipe, FIFO, socket or
    character device, None for anything else."""
    fileno = getattr(f, "fileno", None)
    if not callable(fileno):
        return None
    try:
        fd = int(fileno())
        mode = os.fstat(fd).st_mode
    except (OSError, ValueError, TypeError, io.UnsupportedOperation):
        return None
    return fd if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or stat.S_ISCHR(mode) else None


class FileSource:
    """The callbacks of one file object. Reads go through readinto1() or
    readinto() when the object has one (no copy), else read(). Seeking and
    the size are offered only for seekable objects; exceptions other than
    the usual refusals of seek() are kept and raised from the player call.
    A pipe or socket is waited on with select() before each read, so that
    the open's deadline and the interrupt callback are heard while no data
    comes."""

    def __init__(self, f: Any, shared: _Shared, interrupt: Callable[[], Any] | None = None) -> None:
        if isinstance(f, io.TextIOBase):
            raise TypeError("a source file object must be opened in binary mode")
        self.file = f
        self.shared = shared
        # readinto1 does at most one read of the stream below: on a pipe,
        # readinto() of a buffered file waits until the whole buffer is full.
        self._readinto = getattr(f, "readinto1", None) or getattr(f, "readinto", None)
        self._interrupt = interrupt
        self.record = N.OrviIO()
        self.record.read = N.IO_READ(self._read)
        seekable = getattr(f, "seekable", None)
        self.seekable = callable(getattr(f, "seek", None)) and bool(seekable is None or seekable())
        if self.seekable:
            self.record.seek = N.IO_SEEK(self._seek)
            self.record.size = N.IO_SIZE(self._size)
        if interrupt is not None:
            self.record.interrupt = N.IO_INTERRUPT(self._interrupt_cb)
        # A pipe, FIFO, socket or terminal can be waited on with a time
        # limit before it is read; a regular file is always ready.
        self._fd = _pollable_fd(f)
        # Set by open() for the open's own reads: a monotonic deadline, and
        # whether a read found it passed.
        self.deadline: float | None = None
        self.timed_out = False

    def _wait(self) -> bool:
        """Waits until the source has data, the deadline passes or the
        interrupt asks to stop; True when it may be read."""
        fd = self._fd
        if fd is None or (self.deadline is None and self._interrupt is None):
            return True
        while True:
            step = 0.05 if self._interrupt is not None else None
            if self.deadline is not None:
                left = self.deadline - time.monotonic()
                if left <= 0:
                    self.timed_out = True
                    return False
                step = left if step is None else min(step, left)
            try:
                ready, _, _ = select.select([fd], [], [], step)
            except (OSError, ValueError):
                return True  # let the read itself report it
            if ready:
                return True
            if self._interrupt is not None and self._interrupt():
                return False

    @property
    def pointer(self) -> Any:
        return ctypes.byref(self.record)

    def _read(self, opaque: int, buf: int, size: int) -> int:
        sh = self.shared
        if size <= 0:
            return 0
        sh.depth += 1
        mv = None
        try:
            if not self._wait():
                return -1
            if self._readinto is not None:
                mv = N.view(buf, size, writable=True)
                got = self._readinto(mv)
                return int(got or 0)
            data = self.file.read(size)
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError("read() of a source must return bytes")
            n = len(data)
            if n > size:
                raise ValueError(f"read({size}) returned {n} bytes")
            ctypes.memmove(buf, bytes(data), n)
            return n
        except BaseException as e:
            sh.fail(e, "read")
            return -1
        finally:
            _release(mv)
            sh.depth -= 1

    def _seek(self, opaque: int, offset: int, whence: int) -> int:
        whence &= ~N.AVSEEK_FORCE
        if whence not in (io.SEEK_SET, io.SEEK_CUR, io.SEEK_END):
            return -1
        sh = self.shared
        sh.depth += 1
        try:
            return int(self.file.seek(offset, whence))
        except (OSError, ValueError):
            return -1  # a refused position; the demuxer copes
        except BaseException as e:
            sh.fail(e, "seek")
            return -1
        finally:
            sh.depth -= 1

    def _size(self, opaque: int) -> int:
        sh = self.shared
        sh.depth += 1
        try:
            try:
                st = os.fstat(self.file.fileno())
                if st.st_size > 0:
                    return st.st_size
            except (AttributeError, OSError, ValueError):
                pass
            here = self.file.tell()
            end = self.file.seek(0, io.SEEK_END)
            self.file.seek(here, io.SEEK_SET)
            return int(end)
        except (OSError, ValueError):
            return -1
        except BaseException as e:
            sh.fail(e, "size")
            return -1
        finally:
            sh.depth -= 1

    def _interrupt_cb(self, opaque: int) -> int:
        sh = self.shared
        assert self._interrupt is not None
        try:
            return 1 if self._interrupt() else 0
        except BaseException as e:
            sh.fail(e, "interrupt")
            return 1
