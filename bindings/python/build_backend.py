"""A build backend for the vudo package that needs only the standard library.

pip calls build_wheel (PEP 517). The wheel holds the package folder vudo/
as it is, and the metadata that pyproject.toml's [project] table gives.
"""

import base64
import hashlib
import os
import re
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "vudo"


def _project():
    """name, version, description and requires-python from pyproject.toml."""
    with open(os.path.join(HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    try:
        import tomllib  # Python 3.11 and later

        return tomllib.loads(text)["project"]
    except ImportError:
        # Older Pythons: the flat string keys of [project], which is all it has.
        table = text.split("[project]", 1)[1].split("\n[", 1)[0]
        return dict(re.findall(r'^([A-Za-z-]+)\s*=\s*"([^"]*)"', table, re.M))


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
    wheel_name = f"{project['name']}-{project['version']}-py3-none-any.whl"
    files = []
    package_dir = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(package_dir)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(package_dir, name), "rb") as f:
                files.append((f"{PACKAGE}/{name}", f.read()))
    files.append((f"{dist_info}/METADATA", _metadata(project).encode()))
    wheel = "Wheel-Version: 1.0\nGenerator: vudo build_backend\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    files.append((f"{dist_info}/WHEEL", wheel.encode()))
    record = "".join(_record_line(path, data) for path, data in files) + f"{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel_file:
        for path, data in files:
            wheel_file.writestr(path, data)
    return wheel_name
