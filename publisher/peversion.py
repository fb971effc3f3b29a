"""What the program and regsvr32 see of a Windows file: its version text, as
the program writes it for the version check, and its exports."""

import pefile

# The program's text for a file without a version resource.
NO_VERSION = "1, 0, 0, 0"
_FIXED_INFO_SIZE = 52


def version_text(path) -> str:
    try:
        pe = pefile.PE(str(path), fast_load=True)
    except pefile.PEFormatError:
        return NO_VERSION
    try:
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        info = getattr(pe, "VS_VERSIONINFO", None)
        fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
        # The program asks for the fixed part and takes none that is shorter.
        if not info or not fixed or info[0].ValueLength < _FIXED_INFO_SIZE:
            return NO_VERSION
        ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
        return "%d, %d, %d, %d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    finally:
        pe.close()


def exports_register_server(path) -> bool:
    """Whether regsvr32, which the program runs for EXCUTE 1, finds anything
    to call in the file."""
    try:
        pe = pefile.PE(str(path), fast_load=True)
    except pefile.PEFormatError:
        return False
    try:
        pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        return exports is not None and any(
            symbol.name == b"DllRegisterServer" for symbol in exports.symbols)
    finally:
        pe.close()


def is_program(path) -> bool:
    """A PE image that is not a DLL."""
    try:
        pe = pefile.PE(str(path), fast_load=True)
    except pefile.PEFormatError:
        return False
    try:
        return not pe.is_dll()
    finally:
        pe.close()
