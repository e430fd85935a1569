"""Builds the extension and the engine library with the project's CMake (the
repository around this directory), offline, and puts both into the package.

    pip install --no-build-isolation --no-index ./python

The build directory (CMake's, and setuptools' in its setuptools/) is
build/python-package at the top of the repository; ZUV_PACKAGE_BUILD chooses
another.
"""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)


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
