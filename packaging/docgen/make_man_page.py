"""Writes the dat-tool(1) man page from the program's own help.

Usage: make_man_page.py DAT_TOOL TEMPLATE OUTPUT

TEMPLATE is the hand-written roff page (packaging/dat-tool.1.in) with three
places filled here: @VERSION@, @OPTIONS@ (the program's own options) and
@COMMANDS@ (a subsection per command: usage, about, arguments, options).
"""

from __future__ import annotations

import sys

from dat_tool_help import Argument, Command, read_program


def roff(text: str) -> str:
    """Text as roff prints it literally: backslashes and dashes escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def line(text: str) -> str:
    """A text line that roff never reads as a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def bold(text: str) -> str:
    return f"\\fB{roff(text)}\\fR"


def italic(text: str) -> str:
    return f"\\fI{roff(text)}\\fR"


def argument_term(argument: Argument) -> str:
    if argument.positional:
        return italic(argument.value) + (" ..." if argument.repeated else "")
    term = ", ".join(bold(name) for name in argument.names)
    if argument.value:
        term += " " + italic(argument.value)
    return term


def argument_text(argument: Argument) -> str:
    sentences = [roff(argument.help.rstrip(".") + ".")] if argument.help else []
    if argument.choices:
        amount = "one or more of" if argument.repeated else "one of"
        sentences.append(f"{italic(argument.value or 'VALUE')} is {amount}: " +
                         ", ".join(bold(choice) for choice in argument.choices) + ".")
    if argument.default is not None:
        sentences.append(f"Default: {bold(argument.default)}.")
    if argument.repeated and not argument.positional:
        sentences.append("May be given more than once.")
    return line(" ".join(sentences))


def argument_items(arguments: list[Argument]) -> list[str]:
    out: list[str] = []
    for argument in arguments:
        out += [".TP", argument_term(argument)]
        text = argument_text(argument)
        if text:
            out.append(text)
    return out


def command_section(command: Command) -> list[str]:
    page = command.page
    usage = page.usage or f"dat-tool {command.name}"
    out = [f'.SS "{roff(command.name)}"', f".B {roff(usage)}", ".PP", line(roff(page.about))]
    out += argument_items(page.positionals)
    # -h/--help is everywhere; the OPTIONS section says so once.
    out += argument_items([o for o in page.options if "--help" not in o.names])
    return out


def main(binary: str, template_path: str, output_path: str) -> None:
    program = read_program(binary)
    commands: list[str] = []
    for command in program.commands:
        commands += command_section(command)
    with open(template_path, encoding="utf-8") as template:
        text = template.read()
    text = (text.replace("@VERSION@", program.version)
                .replace("@OPTIONS@", "\n".join(argument_items(program.page.options)))
                .replace("@COMMANDS@", "\n".join(commands)))
    with open(output_path, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
