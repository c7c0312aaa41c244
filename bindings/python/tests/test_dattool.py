"""The Python module on the sample containers, run by Debian's python3.

Environment: PYTHONPATH names the directory holding the module (build tree
or installed tree), DATTOOL_SAMPLES the samples/ folder, and DAT_TOOL, when
set, the dat-tool program to compare the spell table with.
"""

import gc
import json
import os
import subprocess
import unittest

import dattool

SAMPLES = os.environ["DATTOOL_SAMPLES"]
PORTAL_DAT = os.path.join(SAMPLES, "portal.dat")
PORTAL_ZRA = os.path.join(SAMPLES, "portal.zra")
CELL_DAT = os.path.join(SAMPLES, "cell.dat")

SPELL_TABLE = 0x0E00000E
WEENIE = 0x0E000101


class Containers(unittest.TestCase):
    def test_kind_length_and_entries(self):
        for path, kind in ((PORTAL_DAT, "DAT"), (PORTAL_ZRA, "ZRA"), (CELL_DAT, "DAT")):
            with self.subTest(path):
                container = dattool.open(path)
                entries = list(container)
                self.assertEqual(container.kind, kind)
                self.assertEqual(len(container), len(entries))
                self.assertEqual([e.id for e in entries], sorted(e.id for e in entries))
        portal = list(dattool.open(PORTAL_DAT))
        self.assertEqual(len(portal), 17)
        spells = next(e for e in portal if e.id == SPELL_TABLE)
        self.assertEqual((spells.namespace, spells.type, spells.type_label, spells.size, spells.flags),
                         ("eor/portal", 0x0E, "Table", 2435, 1))
        self.assertEqual({e.namespace for e in dattool.open(CELL_DAT)}, {"eor/cell"})

    def test_archive_holds_the_same_bytes_as_the_dat(self):
        # LRS-compressed entries in the DAT, zstd frames in the archive.
        dat = dattool.open(PORTAL_DAT)
        archive = dattool.open(PORTAL_ZRA)
        self.assertEqual([e.id for e in dat], [e.id for e in archive])
        for entry in archive:
            with self.subTest(f"{entry.id:08X}"):
                data = archive.read(entry)
                self.assertEqual(len(data), entry.size)
                self.assertEqual(data, dat.read(entry.id))
                self.assertEqual(data, archive.read(entry.id, namespace="eor/portal"))
                self.assertEqual(data, dat.read(dat.find(entry.id)))

    def test_iterator_keeps_its_container_alive(self):
        iterator = iter(dattool.open(PORTAL_DAT))
        gc.collect()
        self.assertEqual(len(list(iterator)), 17)
        self.assertEqual(list(iterator), [])


class Records(unittest.TestCase):
    def test_weenie(self):
        weenie = dattool.weenie(dattool.open(PORTAL_ZRA).read(WEENIE))
        self.assertEqual((weenie["wcid"], weenie["weenie_type"], weenie["name"], weenie["icon"]),
                         (0x0C8F, 10, "Lantern Keeper", 0x06000002))
        properties = weenie["properties"]
        self.assertEqual(list(properties), ["int", "int64", "bool", "float", "string", "did", "iid"])
        self.assertEqual({kind: len(values) for kind, values in properties.items()},
                         {"int": 3, "int64": 1, "bool": 2, "float": 2, "string": 2, "did": 2, "iid": 1})
        self.assertEqual(properties["string"][1], "Lantern Keeper")
        self.assertEqual(properties["did"][8], weenie["icon"])

    def test_landblock_and_its_info(self):
        cell = dattool.open(CELL_DAT)
        landblock = dattool.landblock(cell.read(0xA9B4FFFF))
        self.assertEqual((landblock["id"], landblock["has_objects"]), (0xA9B4FFFF, True))
        self.assertEqual((len(landblock["terrain"]), len(landblock["height"])), (81, 81))
        # Storage order: the first column of the grid is the first nine values.
        self.assertEqual(landblock["height"][:9], [20, 23, 26, 29, 32, 35, 38, 41, 44])
        info = dattool.landblock_info(cell.read(0xA9B4FFFE))
        self.assertEqual(len(info["objects"]), 2)
        self.assertEqual([(b["model_id"], b["frame"]["origin"]) for b in info["buildings"]],
                         [(0x01000100, (96.0, 108.5, 20.0)), (0x01000101, (12.5, 0.0, -3.0))])
        self.assertEqual([len(b["portals"]) for b in info["buildings"]], [2, 0])
        self.assertEqual(info["buildings"][0]["portals"][1]["stab_list"], [256, 257])

    def test_spell_table(self):
        table = dattool.spell_table(dattool.open(PORTAL_DAT).read(SPELL_TABLE))
        self.assertEqual(table["id"], SPELL_TABLE)
        self.assertEqual(len(table["spells"]), 36)
        self.assertEqual(list(table["spells"]), sorted(table["spells"]))
        self.assertEqual(table["spell_sets"], {1: {1: [1, 6, 11], 2: [16, 21]}, 2: {1: [5, 10, 15, 20]}})
        extras = {type(s["extras"]).__name__ for s in table["spells"].values()}
        self.assertEqual(extras, {"dict", "NoneType"})

    @unittest.skipUnless(os.environ.get("DAT_TOOL"), "DAT_TOOL names no program")
    def test_spell_table_agrees_with_spell_export(self):
        fields = ["name", "school", "base_mana", "power", "raw_components"]
        exported = json.loads(subprocess.run(
            [os.environ["DAT_TOOL"], "spell-export", PORTAL_DAT, "--fields", "name,school,base-mana,power,raw-components"],
            check=True, capture_output=True, text=True).stdout)
        table = dattool.spell_table(dattool.open(PORTAL_DAT).read(SPELL_TABLE))
        decoded = {str(i): {f: s[f] for f in fields} for i, s in table["spells"].items()}
        self.assertEqual(decoded, exported["spells"])

    def test_any_bytes_like_input(self):
        data = dattool.open(PORTAL_DAT).read(WEENIE)
        expected = dattool.weenie(data)
        for variant in (bytearray(data), memoryview(data)):
            self.assertEqual(dattool.weenie(variant), expected)
        with self.assertRaises(TypeError):
            dattool.weenie(data.decode("latin-1"))


class Errors(unittest.TestCase):
    def test_library_errors_carry_their_message_chain(self):
        portal = dattool.open(PORTAL_DAT)
        missing = os.path.join(SAMPLES, "missing.dat")
        cases = [
            (lambda: dattool.open(missing),
             (f"Failed to open file at {missing}: No such file or directory (os error 2)",
              "No such file or directory (os error 2)")),
            (lambda: dattool.open(os.path.join(SAMPLES, "nothing")),
             (f'Could not open provider for "{SAMPLES}/nothing". Expected .zra or .dat',)),
            (lambda: portal.read(0x12345678), ("File ID 12345678 not found in provider",)),
            (lambda: dattool.weenie(b"\x01\x02"),
             ("Binary read error: failed to fill whole buffer", "failed to fill whole buffer")),
            (lambda: dattool.landblock(portal.read(WEENIE)[:100]),
             ("Binary read error: failed to fill whole buffer\nWhile parsing field 'terrain' in CellLandblock",
              "failed to fill whole buffer\nWhile parsing field 'terrain' in CellLandblock")),
        ]
        for call, chain in cases:
            with self.subTest(chain[0]):
                with self.assertRaises(dattool.Error) as raised:
                    call()
                self.assertEqual(raised.exception.chain, chain)
                self.assertEqual(str(raised.exception), chain[0])
        self.assertTrue(issubclass(dattool.Error, Exception))


if __name__ == "__main__":
    unittest.main()
