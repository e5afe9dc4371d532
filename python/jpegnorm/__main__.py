"""python -m jpegnorm: the jpegnorm command itself.

The package carries the command's own executable (_bin/jpegnorm, built from
the same sources as the module); this process becomes it, so every option,
both forms, every message, exit status, signal and stream are the command's.
"""

import os
import signal
import sys

# The command's status for a usage error or a file it cannot read.
EXIT_USAGE = 1

PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_bin", "jpegnorm")


def main():
    # The interpreter ignores SIGPIPE and SIGXFSZ, and an ignored signal stays
    # ignored across exec: the command is given them at their default action,
    # as a shell starts it. SIGINT, which the interpreter catches, returns to
    # its default by itself; one ignored before the interpreter started stays
    # ignored, as it would for the command.
    for name in ("SIGPIPE", "SIGXFSZ"):
        number = getattr(signal, name, None)
        if number is not None:
            signal.signal(number, signal.SIG_DFL)
    try:
        os.execv(PROGRAM, ["jpegnorm", *sys.argv[1:]])
    except OSError as error:
        message = f"jpegnorm: cannot run the command {PROGRAM}: {error.strerror}\n"
        try:
            os.write(2, message.encode(errors="backslashreplace"))
        except OSError:
            pass
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
