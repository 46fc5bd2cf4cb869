#!/usr/bin/env python3
"""Runs corvix on one package from Python, through the C interface of the
shared library (libcorvix.so.0, corvix.dll) and ctypes.

usage: corvix_run.py LIBRARY PACKAGE WORKDIR
"""
import ctypes
import sys


def load(path):
    lib = ctypes.CDLL(path)
    opaque = ctypes.c_void_p
    signatures = {
        "corvix_version": (ctypes.c_char_p, []),
        "corvix_status_name": (ctypes.c_char_p, [ctypes.c_int]),
        "corvix_options_new": (opaque, []),
        "corvix_options_free": (None, [opaque]),
        "corvix_options_set_workdir": (ctypes.c_int, [opaque, ctypes.c_char_p]),
        "corvix_options_set_check": (ctypes.c_int, [opaque, ctypes.c_int]),
        "corvix_options_set_report_to_stdout": (ctypes.c_int, [opaque, ctypes.c_int]),
        "corvix_options_set_records": (ctypes.c_int, [opaque, ctypes.c_int]),
        "corvix_run": (opaque, [ctypes.c_char_p, opaque]),
        "corvix_run_bytes": (opaque, [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, opaque]),
        "corvix_outcome_free": (None, [opaque]),
        "corvix_outcome_status": (ctypes.c_int, [opaque]),
        "corvix_outcome_printed": (ctypes.c_int, [opaque]),
        "corvix_outcome_error_code": (ctypes.c_int, [opaque]),
    }
    for field in ("master", "backup", "report", "error_text", "cause", "log_path", "log_error"):
        signatures["corvix_outcome_" + field] = (ctypes.c_char_p, [opaque])
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def run(lib, package, workdir, data=None):
    """Returns the outcome's fields as a dict of str and int. With data (bytes),
    runs the package held there, named package, with its report kept in the
    outcome and its records nowhere."""
    options = lib.corvix_options_new()
    if not options:
        raise MemoryError("corvix_options_new")
    try:
        if lib.corvix_options_set_workdir(options, workdir.encode()) != 0:
            raise MemoryError("corvix_options_set_workdir")
        if data is None:
            # The report first, on standard output, as the command prints it.
            lib.corvix_options_set_report_to_stdout(options, 1)
            outcome = lib.corvix_run(package.encode(), options)
        else:
            lib.corvix_options_set_records(options, 1)  # CORVIX_RECORDS_NONE
            outcome = lib.corvix_run_bytes(data, len(data), package.encode(), options)
    finally:
        lib.corvix_options_free(options)
    if not outcome:
        raise MemoryError("corvix_run")
    try:
        text = lambda field: getattr(lib, "corvix_outcome_" + field)(outcome).decode()
        return {
            "status": lib.corvix_status_name(lib.corvix_outcome_status(outcome)).decode(),
            "printed": lib.corvix_outcome_printed(outcome),
            "error_code": lib.corvix_outcome_error_code(outcome),
            **{f: text(f) for f in ("master", "backup", "report", "error_text", "cause",
                                    "log_path", "log_error")},
        }
    finally:
        lib.corvix_outcome_free(outcome)


def main(argv):
    if len(argv) != 4:
        print("usage: corvix_run.py LIBRARY PACKAGE WORKDIR", file=sys.stderr)
        return 2
    lib = load(argv[1])
    o = run(lib, argv[2], argv[3])
    sys.stdout.flush()
    if o["status"] == "reported":
        print("python: reported master=%s backup=%s log=%s version=%s"
              % (o["master"], o["backup"], o["log_path"], lib.corvix_version().decode()))
        return 0
    print("python: %s code=%d error=%s cause=%s"
          % (o["status"], o["error_code"], o["error_text"], o["cause"]))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
