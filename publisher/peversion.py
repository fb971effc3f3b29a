"""A file's version text, as the program writes it for the version check."""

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
