"""Every public name of the package says what it is: help() shows a
docstring for each class, function, method and property users reach."""

from __future__ import annotations

import inspect

import orvi


def public_members() -> list[tuple[str, object]]:
    out: list[tuple[str, object]] = []
    for name in orvi.__all__:
        obj = getattr(orvi, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue  # constants
        out.append((name, obj))
        if not inspect.isclass(obj):
            continue
        for member, value in vars(obj).items():
            if member.startswith("_"):
                continue
            if isinstance(value, (property, classmethod, staticmethod)) or inspect.isfunction(value):
                out.append((f"{name}.{member}", value))
    return out


def doc_of(obj: object) -> str | None:
    if isinstance(obj, (classmethod, staticmethod)):
        obj = obj.__func__
    return inspect.getdoc(obj) if not isinstance(obj, property) else obj.__doc__


def test_every_public_member_has_a_docstring():
    missing = [name for name, obj in public_members() if not (doc_of(obj) or "").strip()]
    assert missing == []


def test_the_player_points_at_open_and_time_at_its_constructors():
    assert "orvi.open(" in (orvi.Player.__doc__ or "")
    assert "Time.seconds(" in (orvi.Time.__doc__ or "") and "Time.ticks(" in (orvi.Time.__doc__ or "")
    assert orvi.Time.ticks.__doc__ and orvi.Time.seconds.__doc__
