"""The analysis calls of the package with decoder threads, and the same work
done with PyAV on its default threads, for the bench row beside it.
Usage: python-threads.py orvi|pyav|pyav-auto frames|framemd5|grab CLIP;
"pyav-auto" turns on PyAV's frame threads too (its default is slice threads
only, which a stream of one slice per picture does not use). Prints what
was done (frames decoded, text length, grabs), so the two sides can be
checked to have done the same."""

import hashlib
import sys

GRABS = [3.0 + 6.0 * i for i in range(9)]  # across the minute, between key frames


def orvi_side(task: str, clip: str) -> str:
    import orvi

    with orvi.open(clip, decoder_threads=0) as p:
        if task == "frames":
            return str(sum(1 for _ in p.frames()))
        if task == "framemd5":
            return str(p.framemd5().count("\n"))
        return str(sum(len(p.grab(t)) for t in GRABS))


def pyav_side(task: str, clip: str, auto: bool) -> str:
    import av  # type: ignore[import-not-found]

    with av.open(clip) as c:
        v = c.streams.video[0]
        if auto:
            v.thread_type = "AUTO"
        if task == "frames":
            # As frames() hands them out: each frame's pixels copied once.
            n = 0
            for f in c.decode(v):
                for plane in f.planes:
                    bytes(plane)
                n += 1
            return str(n)
        if task == "framemd5":
            lines = 0
            for f in c.decode(v):
                md5 = hashlib.md5()
                for plane in f.planes:
                    md5.update(plane)
                md5.hexdigest()
                lines += 1
            return str(lines)
        total = 0
        for t in GRABS:
            c.seek(int(t / v.time_base), stream=v, backward=True)
            for f in c.decode(v):
                if f.time is not None and f.time >= t - 1e-6:
                    total += len(bytes(f.reformat(format="rgba").planes[0]))
                    break
        return str(total)


def main() -> None:
    side, task, clip = sys.argv[1:4]
    print(orvi_side(task, clip) if side == "orvi" else pyav_side(task, clip, side == "pyav-auto"))


if __name__ == "__main__":
    main()
