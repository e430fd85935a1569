"""Builds the extension and the engine library with the project's CMake (the
repository around this directory), offline, and puts both into the package.

    pip install -v --no-build-isolation --no-index ./python

(-v shows CMake's lines while it builds, about 20 s.)  The build needs
numpy, pandas and pybind11 in the interpreter that runs it: it stops at once
with one sentence that names the interpreter when one is missing.  The build
directory (CMake's, and setuptools' in its setuptools/) is
build/python-package at the top of the repository; ZUV_PACKAGE_BUILD chooses
another.
"""

import glob
import importlib.util
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
NEEDED = ("numpy", "pandas", "pybind11", "setuptools", "wheel")


def require_build_modules():
    """Stops with one sentence when the interpreter lacks what the build
    needs: without build isolation pip uses the modules of the interpreter
    that runs it, and a later failure (CMake not finding pybind11, or
    "invalid command 'bdist_wheel'") would not say why."""
    missing = [name for name in NEEDED if importlib.util.find_spec(name) is None]
    if missing:
        sys.exit(
            f"zuvio602: the interpreter {sys.executable} cannot import {', '.join(missing)}, "
            "which the build needs; install them for it (on Debian: apt-get install "
            "python3-numpy python3-pandas python3-pybind11 python3-setuptools python3-wheel) "
            "or make the environment from an interpreter that has them "
            "(/usr/bin/python3 -m venv --system-site-packages .venv on Debian) and run its pip."
        )


require_build_modules()

from setuptools import Extension, setup  # noqa: E402  (after the check above)
from setuptools.command.build_ext import build_ext


def forget_other_interpreter(build):
    """A build directory made for another interpreter starts afresh: the
    interpreter's findings stay in CMake's cache."""
    cache = os.path.join(build, "CMakeCache.txt")
    if not os.path.exists(cache):
        return
    wanted = "ZUV_PYTHON_EXECUTABLE:FILEPATH=" + sys.executable
    with open(cache) as f:
        if wanted not in f.read().splitlines():
            os.remove(cache)
            shutil.rmtree(os.path.join(build, "CMakeFiles"), ignore_errors=True)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


BUILD = os.environ.get("ZUV_PACKAGE_BUILD") or os.path.join(REPOSITORY, "build", "python-package")
# setuptools' own files go there too, not into the source tree.
SETUPTOOLS_BUILD = os.path.join(BUILD, "setuptools")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = BUILD
        configure = [
            "cmake", "-S", REPOSITORY, "-B", build,
            # The build type of the presets, where the code is tested; and
            # no -Werror, since another compiler may warn where ours does not.
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DZUV_WERROR=OFF",
            "-DZUV_BUILD_TESTS=OFF",
            "-DZUV_PYTHON_EXECUTABLE=" + sys.executable,
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        forget_other_interpreter(build)
        print(f"zuvio602: building the engine and the extension for {sys.executable} "
              f"with CMake in {build}", flush=True)
        subprocess.check_call(configure)
        subprocess.check_call(
            ["cmake", "--build", build, "--target", "zuvio602_python_package", "-j4"]
        )
        staged = os.path.join(build, "python", "zuvio602")
        target = os.path.dirname(self.get_ext_fullpath(ext.name))
        os.makedirs(target, exist_ok=True)
        for built in glob.glob(os.path.join(staged, "*.so")):
            shutil.copy2(built, target)


os.makedirs(SETUPTOOLS_BUILD, exist_ok=True)
setup(
    ext_modules=[CMakeExtension("zuvio602._core")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": SETUPTOOLS_BUILD}, "egg_info": {"egg_base": SETUPTOOLS_BUILD}},
)
