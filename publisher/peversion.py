"""What the program and regsvr32 see of a Windows file: its version text, as
the program writes it for the version check, and its exports."""

import contextlib

import pefile

# The program's text for a file without a version resource.
NO_VERSION = "1, 0, 0, 0"
_FIXED_INFO_SIZE = 52


@contextlib.contextmanager
def _image(path, directory=None):
    """The file as a PE image with one data directory read, or None when it
    is not one."""
    try:
        pe = pefile.PE(str(path), fast_load=True)
    except pefile.PEFormatError:
        yield None
        return
    try:
        if directory:
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[directory]])
        yield pe
    finally:
        pe.close()


def version_text(path) -> str:
    with _image(path, "IMAGE_DIRECTORY_ENTRY_RESOURCE") as pe:
        info = getattr(pe, "VS_VERSIONINFO", None)
        fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
        # The program asks for the fixed part and takes none that is shorter.
        if not info or not fixed or info[0].ValueLength < _FIXED_INFO_SIZE:
            return NO_VERSION
        ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
        return "%d, %d, %d, %d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def exports_register_server(path) -> bool:
    """Whether regsvr32, which the program runs for EXCUTE 1, finds anything
    to call in the file."""
    with _image(path, "IMAGE_DIRECTORY_ENTRY_EXPORT") as pe:
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        return exports is not None and any(
            symbol.name == b"DllRegisterServer" for symbol in exports.symbols)


def is_program(path) -> bool:
    """A PE image that is not a DLL."""
    with _image(path) as pe:
        return pe is not None and not pe.is_dll()
