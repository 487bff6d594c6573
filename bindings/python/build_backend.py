"""A build backend for the vudo package that needs only the standard library
(and CMake with a C++ compiler, for the library).

pip calls build_wheel (PEP 517). The wheel holds the package folder vudo/
as it is, libvudo.so.1 built by CMake from the repository this folder sits
in (bindings/python), and the metadata that pyproject.toml's [project]
table gives, with the version of the library's header. The library is
built in a temporary folder, so the source tree stays as it was.

Environment: CMAKE (the cmake program, default cmake on PATH), and
CMAKE_BUILD_PARALLEL_LEVEL (default 4) for the build's jobs.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
PACKAGE = "vudo"
LIBRARY = "libvudo.so.1"


def _project():
    """name, version, description and requires-python from pyproject.toml."""
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib  # Python 3.11 and later

        project = tomllib.loads(text)["project"]
    except ImportError:
        # Older Pythons: the flat string keys of [project], which is all it has.
        table = text.split("[project]", 1)[1].split("\n[", 1)[0]
        project = dict(re.findall(r'^([A-Za-z-]+)\s*=\s*"([^"]*)"', table, re.M))
    project = dict(project, version=_version())
    return project


def _version():
    """The library's version, which is the package's."""
    header = os.path.join(REPOSITORY, "include", "vudo.h")
    try:
        with open(header, encoding="utf-8") as f:
            return re.search(r'^#define VUDO_VERSION_STRING "([^"]+)"', f.read(), re.M).group(1)
    except OSError as e:
        raise RuntimeError(
            f"vudo: the library's sources are not at {REPOSITORY} ({e.strerror}): this package is built "
            "from bindings/python inside the vudo repository"
        ) from e


def _build_library(folder):
    """libvudo.so.1 built by CMake in folder; returns its path."""
    cmake = os.environ.get("CMAKE", "cmake")
    if shutil.which(cmake) is None:
        raise RuntimeError(f"vudo: building the library needs CMake ({cmake} not found)")
    configure = [cmake, "-S", REPOSITORY, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                 "-DVUDO_BUILD_TESTS=OFF", "-DVUDO_BUILD_TOOLS=OFF", "-DVUDO_BUILD_BENCH=OFF"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    for command in (configure, [cmake, "--build", folder, "--target", "vudo", "--parallel", jobs]):
        # CMake's output goes to stderr, which pip shows when a build fails.
        subprocess.run(command, check=True, stdout=sys.stderr)
    return os.path.realpath(os.path.join(folder, LIBRARY))


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _metadata(project):
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {project['name']}\n"
        f"Version: {project['version']}\n"
        f"Summary: {project['description']}\n"
        f"Requires-Python: {project['requires-python']}\n"
    )


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}\n"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    dist_info = f"{project['name']}-{project['version']}.dist-info"
    tag = f"py3-none-{_platform_tag()}"
    wheel_name = f"{project['name']}-{project['version']}-{tag}.whl"
    files = []
    package_dir = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(package_dir)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(package_dir, name), "rb") as f:
                files.append((f"{PACKAGE}/{name}", f.read()))
    with tempfile.TemporaryDirectory(prefix="vudo-build-") as folder:
        with open(_build_library(folder), "rb") as f:
            files.append((f"{PACKAGE}/{LIBRARY}", f.read()))
    files.append((f"{dist_info}/METADATA", _metadata(project).encode()))
    # Not pure: the library inside is built for this platform (any Python 3
    # loads it, through ctypes).
    wheel = f"Wheel-Version: 1.0\nGenerator: vudo build_backend\nRoot-Is-Purelib: false\nTag: {tag}\n"
    files.append((f"{dist_info}/WHEEL", wheel.encode()))
    record = "".join(_record_line(path, data) for path, data in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel_file:
        for path, data in files:
            wheel_file.writestr(path, data)
    return wheel_name
