"""Objects whose C++ part was never constructed refuse every member with TypeError.

`cls.__new__(cls)` and an unpickling cut off after the object's creation step make such
objects; the members run in a fresh interpreter, since on failure they crash it.
"""
import pickle
import pickletools
import re

import numpy as np

import kvsdk
from child_process import run_function

REFUSAL = "was never initialised"
# A class without a pickled form refuses pickling before it looks at the object.
NO_PICKLED_FORM = "cannot pickle"
SKIPPED = {"__new__", "__init__", "__setstate__"}


def enum_value(enum):
    return next(iter(enum.__members__.values()))


def sample(annotation):
    """An argument of the given annotation, as pybind11 writes it in a signature."""
    annotation = annotation.split("=")[0].strip()
    if "FixedSize(106)" in annotation:
        return [kvsdk.Point()] * 106
    if annotation.startswith("collections.abc.Sequence"):
        return []
    if "numpy.uint8" in annotation:
        return np.zeros((112, 112, 3), np.uint8)
    if "numpy.int16" in annotation:
        return np.zeros(2, np.int16)
    if annotation.startswith("kvsdk."):
        cls = getattr(kvsdk, annotation[len("kvsdk."):])
        return enum_value(cls) if hasattr(cls, "__members__") else cls()
    return {"str": "x", "bool": False, "tuple": (), "object": 0}.get(
        annotation, 0.0 if "SupportsFloat" in annotation else 0)


def signatures(name, member):
    """Argument lists (self left out) of every overload of a bound member."""
    for match in re.finditer(rf"^(?:\d+\. )?{re.escape(name)}\((.*)\) ->", member.__doc__ or "", re.M):
        params = [p for p in re.split(r", (?![^\[]*\])", match.group(1)) if ":" in p][1:]
        yield [sample(p.split(":", 1)[1]) for p in params]


def uses(cls):
    """(description, call) of every use of an instance's members."""
    for name, member in list(vars(cls).items()):
        if name in SKIPPED or isinstance(member, staticmethod) or type(member).__name__.endswith("static_property"):
            continue
        if isinstance(member, property):
            yield name, lambda obj, m=member: m.fget(obj)
            if member.fset is not None:
                yield name + "=", lambda obj, m=member: m.fset(obj, m.fget(cls()) if cls is not kvsdk.SDK else 0)
        elif callable(member):
            for args in signatures(name, member):
                yield f"{name}{len(args)}", lambda obj, n=name, a=args: getattr(obj, n)(*a)


def assert_refused(use, what, allowed=(REFUSAL,)):
    try:
        use()
    except TypeError as error:
        assert any(text in str(error) for text in allowed), f"{what}: {error}"
    else:
        raise AssertionError(f"{what} ran on an unconstructed object")


def bound_classes():
    return [c for c in vars(kvsdk).values() if isinstance(c, type) and c.__module__ == "kvsdk"]


def check_every_member_refuses():
    checked = 0
    for cls in bound_classes():
        for description, use in uses(cls):
            allowed = (REFUSAL, NO_PICKLED_FORM) if description.startswith("__reduce_ex__") else (REFUSAL,)
            assert_refused(lambda: use(cls.__new__(cls)), f"{cls.__name__}.{description}", allowed)
            checked += 1
    assert checked > 200, checked
    # Handed in as an argument, it is refused too.
    blank = kvsdk.Faceprint.__new__(kvsdk.Faceprint)
    assert_refused(lambda: kvsdk.Faceprint().compare(blank), "compare")
    assert_refused(lambda: kvsdk.SDK.faceprint_to_json(blank), "faceprint_to_json")


def test_every_member_of_an_unconstructed_object_raises_type_error():
    run_function("test_unconstructed", "check_every_member_refuses")


def check_cut_pickle_refuses():
    data = pickle.dumps(kvsdk.Faceprint(), protocol=2)
    created = next(pos for op, _, pos in pickletools.genops(data) if op.name == "NEWOBJ")
    blank = pickle.loads(data[:created + 1] + pickle.STOP)
    assert type(blank) is kvsdk.Faceprint
    for use in (lambda: blank.model_options, lambda: blank.feature_vector, lambda: repr(blank),
                lambda: pickle.dumps(blank)):
        assert_refused(use, "a Faceprint without state")
    blank.__setstate__(([0.5], "v", "lite", kvsdk.ModelOptions()))  # the creation step can still finish
    assert blank.feature_vector == [0.5]


def test_a_pickle_cut_after_creation_gives_an_object_that_raises():
    run_function("test_unconstructed", "check_cut_pickle_refuses")


def test_constructed_objects_and_field_views_still_work():
    fp = kvsdk.Faceprint()
    view = fp.model_options  # refers to a field of fp: it has no holder of its own
    view.fr_vector_compression = True
    assert fp.model_options.fr_vector_compression is True
    assert kvsdk.ERRORCODE.NO_ERROR == kvsdk.NO_ERROR and int(kvsdk.FAILED) == 6
