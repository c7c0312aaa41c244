"""Writes the bash completion of dat-tool from the program's own help.

Usage: make_completion.py DAT_TOOL TEMPLATE OUTPUT

TEMPLATE (packaging/dat-tool.bash.in) holds the completion function; the
tables it reads replace its @TABLES@ line.
"""

from __future__ import annotations

import re
import shlex
import sys

from dat_tool_help import Argument, Program, read_program

# Placeholders of values that are numbers, ids or labels rather than paths:
# ID, WCID, N, NAMESPACE, CATEGORIES, ... Any other value completes as a file
# name, as bash does by default.
_TEXT_VALUE = re.compile(r"^(N|COUNT|.*IDS?|NAMESPACE|CATEGORIES|.*NUMBERS?|.*LEVEL|.*SIZE)$")


def value_kind(argument: Argument) -> str:
    if argument.choices:
        return "choices"
    if argument.value == "COMMAND":
        return "command"
    return "text" if _TEXT_VALUE.match(argument.value or "") else "files"


def bash_word(text: str) -> str:
    return shlex.quote(text)


def assoc(name: str, items: dict[str, str]) -> str:
    body = "".join(f"\n    [{bash_word(key)}]={bash_word(value)}" for key, value in items.items())
    return f"declare -gA {name}=({body}\n)"


def tables(program: Program) -> str:
    options: dict[str, str] = {}
    values: dict[str, str] = {}
    choices: dict[str, str] = {}
    lists: dict[str, str] = {}
    positionals: dict[str, str] = {}
    for command in program.commands:
        page = command.page
        options[command.name] = " ".join(n for o in page.options for n in o.names)
        for option in page.options:
            if option.value is None:
                continue
            for name in option.names:
                key = f"{command.name} {name}"
                values[key] = value_kind(option)
                if option.choices:
                    choices[key] = " ".join(option.choices)
                    if option.repeated:
                        lists[key] = "1"
        kinds = [value_kind(p) for p in page.positionals]
        if page.positionals and page.positionals[-1].repeated:
            kinds.append("+")
        positionals[command.name] = " ".join(kinds)
    commands = " ".join(c.name for c in program.commands)
    return "\n".join([
        f"_dat_tool_commands={bash_word(commands)}",
        f"_dat_tool_program_options={bash_word(' '.join(n for o in program.page.options for n in o.names))}",
        assoc("_dat_tool_options", options),
        assoc("_dat_tool_values", values),
        assoc("_dat_tool_choices", choices),
        assoc("_dat_tool_lists", lists),
        assoc("_dat_tool_positionals", positionals),
    ])


def main(binary: str, template_path: str, output_path: str) -> None:
    with open(template_path, encoding="utf-8") as template:
        text = template.read()
    with open(output_path, "w", encoding="utf-8") as out:
        out.write(text.replace("@TABLES@", tables(read_program(binary))))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
