"""The tool's exit codes, and the one exception base that carries them."""

from typing import List

OK, PROBLEMS, USAGE, FEW_DAYS = 0, 1, 2, 3


class PublisherError(Exception):
    """Ends a command with exit_code and lines for standard error."""
    exit_code = PROBLEMS

    def lines(self, prog: str, command: str) -> List[str]:
        return ["%s %s: %s" % (prog, command, self)]


class UsageError(PublisherError):
    """Bad usage, or an input that cannot be read."""
    exit_code = USAGE


class Refused(PublisherError):
    """What the command would write is refused; nothing is written."""
    exit_code = PROBLEMS

    def __init__(self, reasons: List[str]):
        super().__init__("\n".join(reasons))
        self.reasons = reasons

    def lines(self, prog: str, command: str) -> List[str]:
        return ["refused: %s" % reason for reason in self.reasons] + ["nothing written"]
