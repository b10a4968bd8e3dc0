# SPDX-License-Identifier: MIT
"""Builds the module with the codec compiled into it, from the library's
sources one folder up (lib/, include/): nothing else needs installing.

    python3 -m pip install --no-build-isolation --no-index ./python

The version and <huff/version.h> come from the project's one version
number, in CMakeLists.txt.
"""

import os
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
TOP = HERE.parent

# What building needs in the interpreter that runs it: with --no-build-isolation
# pip takes setuptools (and, before setuptools 70.1, wheel) from there.
try:
    import setuptools
    from setuptools import Extension, setup
    from setuptools.command.build_ext import build_ext
except ImportError:
    setuptools = None
wheel_needed = setuptools is not None and tuple(int(x) for x in re.findall(r"\d+", setuptools.__version__)[:2]) < (70, 1)
if wheel_needed:
    try:
        import wheel  # noqa: F401
    except ImportError:
        wheel_needed = "missing"
if setuptools is None or wheel_needed == "missing":
    sys.exit(
        f"huff: building the module needs setuptools and wheel in the Python that runs pip ({sys.executable}).\n"
        "With Debian's Python, from the top of the source tree: make python; or by hand:\n"
        "  apt install g++ python3-dev python3-setuptools python3-wheel python3-venv\n"
        "  /usr/bin/python3 -m venv --system-site-packages ENV\n"
        "  ENV/bin/python3 -m pip install --no-build-isolation --no-index ./python\n"
        f"With this Python: {sys.executable} -m pip install setuptools wheel, then the same pip install."
    )


def project_version():
    text = (TOP / "CMakeLists.txt").read_text()
    m = re.search(r"project\(\s*huff\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    if m is None:
        sys.exit("huff: no project version in " + str(TOP / "CMakeLists.txt"))
    return m.groups()


VERSION = project_version()
LIB_SOURCES = sorted(p.name for p in (TOP / "lib").glob("*.cpp"))


def debug_info_asked():
    """Whether CFLAGS asks for debug information (-g, -g3, -ggdb, not -g0):
    Python's own flags always do, and would make the module four times the
    size of its code."""
    flags = os.environ.get("CFLAGS", "").split()
    asked = [f for f in flags if re.fullmatch(r"-g(gdb|dwarf(-\d)?)?\d?", f)]
    return bool(asked) and asked[-1] != "-g0"


class BuildExt(build_ext):
    """Writes <huff/version.h> as CMake does, compiles on every core, names
    each object after its source's place in the tree, so that the library's
    objects stay inside the build folder, and leaves debug information out
    unless CFLAGS asks for it."""

    def finalize_options(self):
        super().finalize_options()
        if self.parallel is None:
            self.parallel = os.cpu_count() or 1

    def build_extensions(self):
        generated = pathlib.Path(self.build_temp).resolve() / "include"
        (generated / "huff").mkdir(parents=True, exist_ok=True)
        template = (TOP / "include" / "huff" / "version.h.in").read_text()
        values = dict(zip(("MAJOR", "MINOR", "PATCH"), VERSION))
        values[""] = ".".join(VERSION)
        header = re.sub(r"@PROJECT_VERSION_?([A-Z]*)@", lambda m: values[m.group(1)], template)
        target = generated / "huff" / "version.h"
        if not target.exists() or target.read_text() != header:
            target.write_text(header)
        for ext in self.extensions:
            ext.include_dirs.insert(0, str(generated))
            if not debug_info_asked():
                ext.extra_compile_args.append("-g0")
                ext.extra_link_args.append("-Wl,--strip-debug")

        names = self.compiler.object_filenames

        def object_filenames(sources, strip_dir=0, output_dir=""):
            inside = [os.path.relpath(os.path.abspath(s), TOP) for s in sources]
            return names(inside, strip_dir, output_dir)

        self.compiler.object_filenames = object_filenames
        # C++ flags only: Python's own CFLAGS are for C.
        for flag in ("-Wstrict-prototypes",):
            for attr in ("compiler_so", "compiler"):
                args = getattr(self.compiler, attr, None)
                if isinstance(args, list) and flag in args:
                    args.remove(flag)
        super().build_extensions()


def relative(path):
    return os.path.relpath(path, HERE)


codec = Extension(
    "huff._huff",
    sources=[relative(HERE / "src" / "huffmodule.cpp")] + [relative(TOP / "lib" / s) for s in LIB_SOURCES],
    include_dirs=[relative(TOP / "include"), relative(TOP / "lib")],
    define_macros=[("HUFF_BUILDING", None), ("_FILE_OFFSET_BITS", "64"), ("NDEBUG", None)],
    # As the library's release build: C++20, -O3, hidden visibility.
    extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-pthread"],
    extra_link_args=["-pthread"],
    # Rebuilt when a header changes too.
    depends=[relative(p) for p in sorted((TOP / "lib").glob("*.h")) + sorted((TOP / "include" / "huff").glob("*.h"))],
    language="c++",
)

setup(
    version=".".join(VERSION),
    ext_modules=[codec],
    cmdclass={"build_ext": BuildExt},
)
