"""The command line of dat-tool as the program's own help describes it.

The man page and the bash completion are both made from this, so a command
or option added to the program appears in them at the next build with no
edit here. `read_program(binary)` runs `dat-tool --help`, `--version` and
`dat-tool COMMAND --help` for every command the first lists; `parse_help`
reads one help page in the layout CLI11 prints:

    Export the spell table to JSON                  <- about (commands only)
    Usage: dat-tool spell-export [OPTIONS] PATH

    Positionals:                                    <- a heading
      PATH REQUIRED               Path to the DAT or ZRA file
    Options:
      --schools SCHOOLS:{war,life} ...             <- too wide: the help
                                  Spell schools to include   follows below

An entry is indented by two blanks; its name column is padded to the column
where the descriptions start (continuation lines begin there too). After an
option's names comes its value: NAME, then ":{a,b}" for the accepted values,
"=x" for a default, and "..." when it may be given more than once.
"""

from __future__ import annotations

import re
import subprocess
from dataclasses import dataclass, field

DEFAULT_DESCRIPTION_COLUMN = 30


@dataclass
class Argument:
    """A positional argument or an option of one command."""

    names: list[str]  # ["-o", "--output"]; a positional's one name, such as ["PATH"]
    value: str | None = None  # the value's placeholder; None for a flag
    choices: list[str] = field(default_factory=list)
    default: str | None = None
    repeated: bool = False  # "...": given several times, or several values
    required: bool = False
    help: str = ""

    @property
    def positional(self) -> bool:
        return not self.names[0].startswith("-")


@dataclass
class HelpPage:
    about: str = ""
    usage: str = ""
    positionals: list[Argument] = field(default_factory=list)
    options: list[Argument] = field(default_factory=list)
    commands: list[tuple[str, str]] = field(default_factory=list)  # (name, about)


@dataclass
class Command:
    name: str
    page: HelpPage


@dataclass
class Program:
    name: str
    version: str
    page: HelpPage
    commands: list[Command]


_VALUE = re.compile(
    r"""^(?P<value>[^\s:={}]*)          # placeholder
        (?::\{(?P<choices>[^}]*)\})?    # :{accepted,values}
        (?::[^\s=]+)?                   # :ANY further type text
        (?:=(?P<default>\S+))?          # =default
        (?P<rest>.*)$""",
    re.VERBOSE,
)


def parse_argument(name_column: str, help_text: str, positional_section: bool) -> Argument:
    words = name_column.split()
    flags = {w for w in words if w in ("...", "REQUIRED")}
    words = [w for w in words if w not in flags]
    if not words[0].startswith("-"):
        # A positional: its name and no separate value.
        return Argument(names=[words[0]], value=words[0], repeated="..." in flags,
                        required="REQUIRED" in flags or positional_section, help=help_text)
    argument = Argument(names=words[0].split(","), repeated="..." in flags, required="REQUIRED" in flags,
                        help=help_text)
    value_column = " ".join(words[1:])
    if value_column:
        match = _VALUE.match(value_column)
        argument.value = match["value"] or None
        argument.choices = match["choices"].split(",") if match["choices"] else []
        argument.default = match["default"]
    return argument


def _description_column(lines: list[str]) -> int:
    # The column of the first continuation line; CLI11's default otherwise.
    for line in lines:
        indent = len(line) - len(line.lstrip(" "))
        if indent > 2 and line.strip():
            return indent
    return DEFAULT_DESCRIPTION_COLUMN


def _entries(lines: list[str], column: int) -> list[tuple[str, str]]:
    """(name column, description) of each entry of one section."""
    entries: list[tuple[str, list[str]]] = []
    for line in lines:
        if not line.strip():
            continue
        if line.startswith("  ") and line[2] != " ":
            name, description = line[:column], line[column:]
            if len(line) > column and not name.endswith(" "):
                name, description = line, ""  # the name runs on; the help, if any, follows below
            entries.append((name.strip(), [description.strip()] if description.strip() else []))
        elif entries:
            entries[-1][1].append(line.strip())
    return [(name, " ".join(text)) for name, text in entries]


def parse_help(text: str) -> HelpPage:
    page = HelpPage()
    lines = text.splitlines()
    column = _description_column(lines)
    section: str | None = None
    sections: dict[str, list[str]] = {}
    order: list[str] = []
    for line in lines:
        if line.startswith("Usage:"):
            page.usage = line[len("Usage:"):].strip()
        elif line and not line.startswith(" ") and line.endswith(":"):
            section = line[:-1]
            order.append(section)
            sections[section] = []
        elif section is not None:
            sections[section].append(line)
        elif line.strip() and not page.usage:
            page.about = (page.about + " " + line.strip()).strip()
    for title in order:
        for name, description in _entries(sections[title], column):
            if title == "Subcommands":
                page.commands.append((name, description))
                continue
            argument = parse_argument(name, description, title == "Positionals")
            (page.positionals if argument.positional else page.options).append(argument)
    return page


def _run(binary: str, *args: str) -> str:
    return subprocess.run([binary, *args], check=True, capture_output=True, text=True).stdout


def read_program(binary: str, name: str = "dat-tool") -> Program:
    page = parse_help(_run(binary, "--help"))
    version = _run(binary, "--version").split()[-1]
    commands = [Command(command, parse_help(_run(binary, command, "--help"))) for command, _ in page.commands]
    for command, (_, about) in zip(commands, page.commands):
        command.page.about = command.page.about or about
    return Program(name, version, page, commands)
