#!/usr/bin/env python3
"""Tests of corvix as an installed library, as its users meet it.

usage: installed_test.py MODE BUILD_DIR SOURCE_DIR SCRATCH [--sanitize]

  install   cmake --install of the "development" component into SCRATCH/prefix
            and the files a user finds there
  exports   what libcorvix.so.0 exports (the public API alone) and its SONAME
  macros    the macros the public headers define (CORVIX_* alone)
  static    the consumer project (tests/library/consumer) against
  shared    corvix::corvix_static / corvix::corvix_shared: C++17, 20 and 23
            programs using every field of the options and outcome, the C
            example, and (static) a dlopen'ed plugin that links libcorvix.a
  pkgconfig the C example built with pkg-config alone, shared and static
  python    the ctypes example against the shared library

Every mode but install reads the prefix install made (a CTest fixture).
The compilers are taken from the environment (CC, CXX) as CMake would.
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SAMPLE_MASTER = "AA:BB:CC:00:00:21"
SAMPLE_BACKUP = "AA:BB:CC:00:00:22"
REPORT = '{\n    "backup": "%s",\n    "master": "%s"\n}\n' % (SAMPLE_BACKUP, SAMPLE_MASTER)
VERSION_RE = re.compile(r"^\d+\.\d+\.\d+$")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(args, **kwargs):
    """Runs args; fails with their output when they fail."""
    p = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if p.returncode != 0:
        raise Failure("%s exited with %d\nstdout:\n%s\nstderr:\n%s"
                      % (shlex.join(map(str, args)), p.returncode, p.stdout, p.stderr))
    return p


class Env:
    def __init__(self, build, source, scratch, sanitize):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source)
        self.scratch = os.path.abspath(scratch)
        self.sanitize = sanitize
        self.prefix = os.path.join(self.scratch, "prefix")
        self.sample = os.path.join(self.source, "examples", "sample-v1.4.zip")

    def libdir(self):
        found = glob.glob(os.path.join(self.prefix, "lib*", "**", "libcorvix.a"), recursive=True)
        check(len(found) == 1, "one libcorvix.a below %s, found %s" % (self.prefix, found))
        return os.path.dirname(found[0])

    def workdir(self, name):
        path = os.path.join(self.scratch, "run-" + name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def cc(self):
        return shlex.split(os.environ.get("CC", "cc"))

    def sanitize_flags(self):
        return ["-fsanitize=address,undefined"] if self.sanitize else []


def mode_install(env):
    shutil.rmtree(env.scratch, ignore_errors=True)
    os.makedirs(env.scratch)
    run(["cmake", "--install", env.build, "--prefix", env.prefix, "--component", "development"])
    libdir = env.libdir()
    for header in ("corvix.hpp", "corvix.h", "export.h", "version.hpp"):
        check(os.path.isfile(os.path.join(env.prefix, "include", "corvix", header)),
              "include/corvix/%s is installed" % header)
    so = os.path.join(libdir, "libcorvix.so.0")
    check(os.path.islink(so) and re.fullmatch(r"libcorvix\.so\.0\.\d+\.\d+", os.readlink(so)),
          "libcorvix.so.0 links to the versioned file")
    check(os.readlink(os.path.join(libdir, "libcorvix.so")) == "libcorvix.so.0",
          "libcorvix.so links to libcorvix.so.0")
    for f in ("pkgconfig/corvix.pc", "cmake/corvix/corvixConfig.cmake",
              "cmake/corvix/corvixTargets.cmake"):
        check(os.path.isfile(os.path.join(libdir, f)), "%s is installed" % f)
    # The library for programs alone: no command, no man page.
    check(not os.path.exists(os.path.join(env.prefix, "bin", "corvix")),
          "the development component carries no command")


def mode_exports(env):
    so = os.path.join(env.libdir(), "libcorvix.so.0")
    dynamic = run(["readelf", "-dW", so]).stdout
    check(re.search(r"\(SONAME\)\s+Library soname: \[libcorvix\.so\.0\]", dynamic),
          "SONAME libcorvix.so.0:\n" + dynamic)
    check("BIND_NOW" in dynamic, "libcorvix.so.0 is linked with -z now")
    symbols = run(["nm", "-D", "--defined-only", "-C", so]).stdout.splitlines()
    names = [line.split(" ", 2)[2] for line in symbols if line.count(" ") >= 2]
    strays = [n for n in names
              if not (n.startswith("corvix::") or n.startswith("corvix_") or n == "CORVIX_0")]
    check(not strays, "only corvix's API leaves libcorvix.so.0, also: %s" % strays[:20])
    for want in ("corvix::Run(", "corvix::Version()", "corvix_run@@CORVIX_0",
                 "corvix_options_new@@CORVIX_0", "corvix_outcome_free@@CORVIX_0"):
        check(any(n.startswith(want) for n in names), "libcorvix.so.0 exports %s" % want)
    # Internals stay hidden.
    check(not any("platform::" in n or "back_up_file::" in n for n in names),
          "no internal name leaves libcorvix.so.0")


def macros(compiler, language, include_dir, text):
    with tempfile.NamedTemporaryFile("w", suffix="." + language, delete=False) as f:
        f.write(text)
    try:
        std = ["-std=c++17"] if language == "cpp" else ["-std=c90"]
        out = run(compiler + std + ["-dM", "-E", "-I", include_dir, f.name]).stdout
    finally:
        os.unlink(f.name)
    return {line.split()[1].split("(")[0] for line in out.splitlines() if line.startswith("#define")}


def mode_macros(env):
    include = os.path.join(env.prefix, "include")
    cxx = shlex.split(os.environ.get("CXX", "c++"))
    # The standard headers <corvix/corvix.hpp> includes: their macros are
    # the standard library's.
    std_headers = "".join("#include <%s>\n" % h for h in (
        "atomic", "cstddef", "cstdint", "functional", "string", "string_view"))
    base = macros(cxx, "cpp", include, std_headers)
    with_corvix = macros(cxx, "cpp", include, std_headers + "#include <corvix/corvix.hpp>\n")
    extra = sorted(m for m in with_corvix - base if not m.startswith("CORVIX_"))
    check(not extra, "<corvix/corvix.hpp> defines only CORVIX_ macros, also: %s" % extra)
    check("CORVIX_EXPORT" in with_corvix, "the export macro is defined (the check sees macros)")
    # <corvix/corvix.h> includes <stddef.h> for size_t.
    base_c = macros(env.cc(), "c", include, "#include <stddef.h>\n")
    with_c = macros(env.cc(), "c", include, "#include <stddef.h>\n#include <corvix/corvix.h>\n")
    extra = sorted(m for m in with_c - base_c if not m.startswith("CORVIX_"))
    check(not extra, "<corvix/corvix.h> defines only CORVIX_ macros, also: %s" % extra)


def expect_c_example(out, workdir, who):
    want = REPORT + "%s: reported master=%s backup=%s log=%s version=" % (
        who, SAMPLE_MASTER, SAMPLE_BACKUP, os.path.join(workdir, "backupfile.log"))
    check(out.startswith(want) and VERSION_RE.match(out[len(want):].strip()),
          "%s example's output:\n%s\nwanted it to start with:\n%s" % (who, out, want))
    check(os.path.isfile(os.path.join(workdir, "tmp", "userdata", "controller3.0", "usrconfig",
                                      "backup.json")), "%s run unpacked into its workdir" % who)


def needed(binary):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-dW", binary]).stdout)


def consumer(env, kind):
    build = os.path.join(env.scratch, "consumer-" + kind)
    shutil.rmtree(build, ignore_errors=True)
    flags = " ".join(env.sanitize_flags())
    run(["cmake", "-S", os.path.join(env.source, "tests", "library", "consumer"), "-B", build,
         "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + env.prefix,
         "-DCORVIX_KIND=" + kind, "-DCORVIX_EXAMPLES_DIR=" + os.path.join(env.source, "examples"),
         "-DCMAKE_EXE_LINKER_FLAGS=" + flags, "-DCMAKE_MODULE_LINKER_FLAGS=" + flags])
    run(["cmake", "--build", build])
    return build


def mode_consumer(env, kind):
    build = consumer(env, kind)
    for standard in ("17", "20", "23"):
        exe = os.path.join(build, "consumer_cxx" + standard)
        check(("libcorvix.so.0" in needed(exe)) == (kind == "shared"),
              "consumer_cxx%s links libcorvix.so.0 only when shared" % standard)
        work = env.workdir("cxx%s-%s" % (standard, kind))
        log = os.path.join(work, "backupfile.log")
        out = run([exe, env.sample, work], cwd=env.scratch).stdout
        lines = out.splitlines(keepends=True)
        check(len(lines) >= 1 and re.fullmatch(r"version: (\S+) compiled=\1 \d+\.\d+\.\d+\n", lines[0]),
              "version line: %r" % (lines[:1],))
        rest = "".join(lines[1:])
        ok = "status=0 printed=%d master=%s backup=%s report=%d code=0 error="
        printed = ok % (1, SAMPLE_MASTER, SAMPLE_BACKUP, len(REPORT))
        kept = ok % (0, SAMPLE_MASTER, SAMPLE_BACKUP, len(REPORT))
        want = (REPORT + "run: %s log=%s log_error= cause=\n" % (printed, log) +
                REPORT + "check: %s log= log_error= cause=\n" % printed)
        check(rest.startswith(want), "consumer_cxx%s (%s) printed:\n%s\nwanted:\n%s"
              % (standard, kind, rest, want))
        lines = rest[len(want):].splitlines(keepends=True)
        check(len(lines) == 6, "six more lines: %r" % lines)
        check(re.fullmatch(r"missing: status=4 printed=0 master= backup= report=0 code=1 error=open \S+"
                           r"no-such-package\.zip.* log=%s log_error= cause=open .+\n" % re.escape(log),
                           lines[0]),
              "the run on a missing package: %r" % lines[0])
        records = open(log).read().splitlines()
        # Two runs kept a log (the check keeps none, the host's runs sent
        # their records elsewhere): each ends with its closing record.
        closing = [r for r in records if " input arg:" in r]
        check(len(closing) == 2 and closing[0].endswith("input arg:" + env.sample)
              and closing[1].startswith("ERROR "), "the log's closing records: %s" % closing)
        # The host's run: as many records to the callback as the first run
        # logged, news of the whole unpacking, no report on stdout.
        first = records.index(closing[0]) + 1
        sizes = "2/2 bytes=317/317"
        want = ["hosted: %s log= log_error= cause=\n" % kept,
                "hosted: records=%d ends=input arg:%s progress=yes ordered=1 unpacked=%s\n"
                % (first, env.sample, sizes),
                "bytes: %s log= log_error= cause=\n" % kept,
                "cancelled: status=6 printed=0 master= backup= report=0 code=3 error=run cancelled "
                "log= log_error= cause=run cancelled\n"]
        check(lines[1:5] == want, "the host's runs:\n%s\nwanted:\n%s" % ("".join(lines[1:5]), "".join(want)))
        check(re.fullmatch(r"cancelled: records=\d+ ends=input arg:%s err:run cancelled progress=no "
                           r"ordered=1 unpacked=0/0 bytes=0/0\n" % re.escape(env.sample), lines[5]),
              "the cancelled run's records: %r" % lines[5])

    work = env.workdir("c-" + kind)
    expect_c_example(run([os.path.join(build, "corvix_run"), env.sample, work]).stdout, work, "c")

    if kind == "static":
        work = env.workdir("plugin")
        plugin = os.path.join(build, "corvix_plugin.so")
        check("libcorvix.so.0" not in needed(plugin), "the plugin carries the static library")
        out = run([os.path.join(build, "plugin_host"), plugin, env.sample, work]).stdout
        want = REPORT + "plugin: status=0 master=%s backup=%s version=" % (SAMPLE_MASTER, SAMPLE_BACKUP)
        check(out.startswith(want), "plugin_host printed:\n%s\nwanted:\n%s" % (out, want))


def mode_pkgconfig(env):
    libdir = env.libdir()
    pc_env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"))
    pc = lambda *a: shlex.split(run(["pkg-config"] + list(a) + ["corvix"], env=pc_env).stdout)
    check(run(["pkg-config", "--modversion", "corvix"], env=pc_env).stdout.strip()
          == run([os.path.join(env.build, "cmd", "corvix", "corvix"), "--version"]).stdout.split()[1],
          "corvix.pc carries the project's version")
    source = os.path.join(env.source, "examples", "c", "corvix_run.c")
    shared = os.path.join(env.scratch, "pc-shared")
    run(env.cc() + [source, "-o", shared] + pc("--cflags", "--libs") + env.sanitize_flags())
    work = env.workdir("pc-shared")
    expect_c_example(run([shared, env.sample, work],
                         env=dict(os.environ, LD_LIBRARY_PATH=libdir)).stdout, work, "c")
    # Static: the archive in place of -lcorvix, and what --static adds for it.
    libs = [os.path.join(libdir, "libcorvix.a") if a == "-lcorvix" else a
            for a in pc("--static", "--libs")]
    static = os.path.join(env.scratch, "pc-static")
    cflags = pc("--static", "--cflags")
    check("-DCORVIX_STATIC" in cflags, "a static build is told so: %s" % cflags)
    run(env.cc() + [source, "-o", static] + cflags + libs + env.sanitize_flags())
    check("libcorvix.so.0" not in needed(static), "the static build carries corvix")
    work = env.workdir("pc-static")
    expect_c_example(run([static, env.sample, work]).stdout, work, "c")


def mode_python(env):
    work = env.workdir("python")
    so = os.path.join(env.libdir(), "libcorvix.so.0")
    script = os.path.join(env.source, "examples", "python", "corvix_run.py")
    expect_c_example(run([sys.executable, script, so, env.sample, work]).stdout, work, "python")
    # The outcome holds the report as printed.
    code = ("import sys; sys.path.insert(0, %r); import corvix_run as c; "
            "o = c.run(c.load(%r), %r, %r); sys.stdout.flush(); print(repr(o['report']))"
            % (os.path.dirname(script), so, env.sample, work))
    out = run([sys.executable, "-c", code]).stdout
    check(out == REPORT + repr(REPORT) + "\n", "the report in the outcome: %r" % out)
    # A package from memory: the same report, kept in the outcome alone, and
    # no log.
    code = ("import sys; sys.path.insert(0, %r); import corvix_run as c; "
            "o = c.run(c.load(%r), %r, %r, open(%r, 'rb').read()); sys.stdout.flush(); "
            "print(repr((o['status'], o['printed'], o['report'], o['log_path'])))"
            % (os.path.dirname(script), so, env.sample, work, env.sample))
    log_size = os.path.getsize(os.path.join(work, "backupfile.log"))
    out = run([sys.executable, "-c", code]).stdout
    check(out == repr(("reported", 0, REPORT, "")) + "\n", "run from memory: %r" % out)
    check(os.path.getsize(os.path.join(work, "backupfile.log")) == log_size,
          "a run without records leaves the log alone")
    # A failure comes back as the outcome's texts.
    out = subprocess.run([sys.executable, script, so, os.path.join(work, "none.zip"), work],
                         capture_output=True, text=True)
    check(out.returncode == 1 and re.fullmatch(r"python: failed code=1 error=open .*none\.zip.*"
                                               r" cause=open .+\n", out.stdout),
          "python example on a missing package: %d %r" % (out.returncode, out.stdout))


def main(argv):
    args = [a for a in argv[1:] if a != "--sanitize"]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    mode, build, source, scratch = args
    env = Env(build, source, scratch, "--sanitize" in argv)
    modes = {
        "install": mode_install, "exports": mode_exports, "macros": mode_macros,
        "static": lambda e: mode_consumer(e, "static"),
        "shared": lambda e: mode_consumer(e, "shared"),
        "pkgconfig": mode_pkgconfig, "python": mode_python,
    }
    if mode not in modes:
        print("installed_test: unknown mode %s" % mode, file=sys.stderr)
        return 2
    try:
        modes[mode](env)
    except Failure as f:
        print("FAILED: %s" % f, file=sys.stderr)
        return 1
    print("passed: %s" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
