import pathlib

import pytest

import support


class Folder:
    """A temporary folder with helpers for the tool's inputs."""

    def __init__(self, path: pathlib.Path):
        self.path = path

    def __truediv__(self, relative):
        return self.path / relative

    def write(self, relative, data):
        path = self.path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def write_list(self, rows, name="list.csv", header=support.COLUMNS, encoding="utf-8"):
        return self.write(name, support.csv_text(rows, header).encode(encoding))

    def keys(self, which=0, name="k"):
        """(private PEM path, public PEM path) of a test key."""
        key = support.test_key(which=which)
        return (self.write("%s.key.pem" % name, support.private_pem(key)),
                self.write("%s.pub.pem" % name, support.public_pem(key)))


@pytest.fixture
def folder(tmp_path):
    return Folder(tmp_path)
