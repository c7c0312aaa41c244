"""The help reader behind the man page and the completion, on help pages in
the layout the program prints, including forms no command uses yet."""

import unittest

from dat_tool_help import Argument, parse_help

PROGRAM_HELP = """\
Usage: dat-tool [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit
  -V,--version                Display program version information and exit

Subcommands:
  meta                        List meta info about the ZRA/DAT file itself
  spell-export                Export the spell table to JSON
  a-command-name-that-is-too-long
                              Its about text below
"""

COMMAND_HELP = """\
Export the spell table to JSON
Usage: dat-tool spell-export [OPTIONS] PATH ID FILES...

Positionals:
  PATH REQUIRED               Path to the DAT or ZRA file
  ID REQUIRED                 
  FILES ... REQUIRED          Loose files
                              named ID.TYPE

Options:
  -h,--help                   Print this help message and exit
  --schools SCHOOLS:{war,life,item,creature,void} ...
                              Spell schools to include in the export
  --categories CATEGORIES ... Spell category IDs to include in the export
  --preset PRESET:{base,minimal}=base
                              Field preset to use when no explicit fields are provided
  -o,--output OUT             Output JSON file; prints to stdout when omitted
  -c,--compress               Enable compression
  -j,--jobs N                 
  --pair A x 2                Two values
"""


class ParseHelp(unittest.TestCase):
    def test_program_page(self):
        page = parse_help(PROGRAM_HELP)
        self.assertEqual(page.usage, "dat-tool [OPTIONS] SUBCOMMAND")
        self.assertEqual(page.about, "")
        self.assertEqual([o.names for o in page.options], [["-h", "--help"], ["-V", "--version"]])
        self.assertTrue(all(o.value is None for o in page.options))
        self.assertEqual(page.commands, [
            ("meta", "List meta info about the ZRA/DAT file itself"),
            ("spell-export", "Export the spell table to JSON"),
            ("a-command-name-that-is-too-long", "Its about text below"),
        ])

    def test_command_page(self):
        page = parse_help(COMMAND_HELP)
        self.assertEqual(page.about, "Export the spell table to JSON")
        self.assertEqual(page.usage, "dat-tool spell-export [OPTIONS] PATH ID FILES...")
        self.assertEqual(page.positionals, [
            Argument(["PATH"], "PATH", required=True, help="Path to the DAT or ZRA file"),
            Argument(["ID"], "ID", required=True),
            Argument(["FILES"], "FILES", repeated=True, required=True, help="Loose files named ID.TYPE"),
        ])
        options = {o.names[-1]: o for o in page.options}
        cases = {
            "--help": Argument(["-h", "--help"], help="Print this help message and exit"),
            "--schools": Argument(["--schools"], "SCHOOLS", ["war", "life", "item", "creature", "void"],
                                  repeated=True, help="Spell schools to include in the export"),
            "--categories": Argument(["--categories"], "CATEGORIES", repeated=True,
                                     help="Spell category IDs to include in the export"),
            "--preset": Argument(["--preset"], "PRESET", ["base", "minimal"], "base",
                                 help="Field preset to use when no explicit fields are provided"),
            "--output": Argument(["-o", "--output"], "OUT", help="Output JSON file; prints to stdout when omitted"),
            "--compress": Argument(["-c", "--compress"], help="Enable compression"),
            "--jobs": Argument(["-j", "--jobs"], "N"),
            "--pair": Argument(["--pair"], "A", help="Two values"),
        }
        self.assertEqual(list(options), list(cases))
        for name, expected in cases.items():
            with self.subTest(name):
                self.assertEqual(options[name], expected)


if __name__ == "__main__":
    unittest.main()
