"""The Python module on the sample containers, run by Debian's python3.

Environment: PYTHONPATH names the directory holding the module (build tree
or installed tree), DATTOOL_SAMPLES the samples/ folder, and DAT_TOOL, when
set, the dat-tool program whose --json documents the module's dicts must
equal.
"""

import ast
import gc
import json
import os
import struct
import subprocess
import tempfile
import unittest

import dattool

SAMPLES = os.environ["DATTOOL_SAMPLES"]
PORTAL_DAT = os.path.join(SAMPLES, "portal.dat")
PORTAL_ZRA = os.path.join(SAMPLES, "portal.zra")
CELL_DAT = os.path.join(SAMPLES, "cell.dat")
DAT_TOOL = os.environ.get("DAT_TOOL")

SPELL_TABLE = 0x0E00000E
WEENIE = 0x0E000101
LANDBLOCK = 0xA9B40000


def dat_tool(*args):
    return subprocess.run([DAT_TOOL, *map(str, args)], check=True, capture_output=True, text=True).stdout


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
        # An LRS-compressed DAT file: "size" is what it stores, its decoded
        # size unknown until asked for.
        self.assertEqual(spells.document(),
                         {"id": SPELL_TABLE, "type": 0x0E, "type_label": "Table", "size": 2435, "offset": spells.offset,
                          "flags": 1, "compressed": True, "stored_size": 2435, "decoded_size": None})
        with self.assertRaises(AttributeError):
            spells.namespace  # a DAT entry's document has none
        self.assertEqual({e.namespace for e in dattool.open(PORTAL_ZRA)}, {"eor/portal"})

    def test_archive_holds_the_same_bytes_as_the_dat(self):
        # LRS-compressed entries in the DAT, zstd frames in the archive.
        dat = dattool.open(PORTAL_DAT)
        archive = dattool.open(PORTAL_ZRA)
        self.assertEqual([e.id for e in dat], [e.id for e in archive])
        for entry in archive:
            with self.subTest(f"{entry.id:08X}"):
                data = archive.read(entry)
                self.assertEqual(len(data), entry.size)
                self.assertEqual(len(data), entry.decoded_size)
                self.assertEqual(data, dat.read(entry.id))
                self.assertEqual(data, archive.read(entry.id, namespace="eor/portal"))
                self.assertEqual(data, dat.read(dat.find(entry.id)))

    def test_decoded_sizes_on_request_are_the_lengths_read(self):
        self.assertTrue(any(e.compressed for e in dattool.open(PORTAL_DAT)))
        for path in (PORTAL_DAT, CELL_DAT, PORTAL_ZRA):
            container = dattool.open(path)
            for plain, sized in zip(container, container.entries(decoded_sizes=True)):
                with self.subTest(f"{path} {sized.id:08X}"):
                    self.assertEqual(sized.decoded_size, len(container.read(sized)))
                    # Asking changes only what was unknown: an LRS file's size.
                    lrs = container.kind == "DAT" and plain.compressed
                    self.assertEqual(plain.decoded_size, None if lrs else sized.decoded_size)
                    self.assertEqual(container.find(sized.id, decoded_sizes=True).document(), sized.document())

    @unittest.skipUnless(DAT_TOOL, "DAT_TOOL names no program")
    def test_decoded_size_is_the_length_export_writes(self):
        portal = dattool.open(PORTAL_DAT)
        with tempfile.TemporaryDirectory() as folder:
            for entry in portal.entries(decoded_sizes=True):
                if not entry.compressed:
                    continue
                out = os.path.join(folder, f"{entry.id:08X}")
                dat_tool("export", PORTAL_DAT, hex(entry.id), "-o", out)
                self.assertEqual(entry.decoded_size, os.path.getsize(out), f"{entry.id:08X}")

    def test_read_refuses_an_entry_of_another_container(self):
        first = dattool.open(PORTAL_DAT)
        entry = first.find(WEENIE)
        for other in (dattool.open(PORTAL_DAT), dattool.open(PORTAL_ZRA)):
            with self.subTest(other.kind):
                with self.assertRaises(dattool.Error) as raised:
                    other.read(entry)
                self.assertEqual(raised.exception.chain, ("Other error: the entry of file 0E000101 belongs to another container",))
        self.assertEqual(first.read(entry), first.read(WEENIE))

    def test_iterator_and_entries_keep_their_container_alive(self):
        iterator = iter(dattool.open(PORTAL_DAT))
        gc.collect()
        entries = list(iterator)
        self.assertEqual(len(entries), 17)
        self.assertEqual(list(iterator), [])
        entry = dattool.open(PORTAL_ZRA).find(WEENIE)
        gc.collect()
        self.assertEqual(entry.decoded_size, len(dattool.open(PORTAL_DAT).read(WEENIE)))


class Access(unittest.TestCase):
    """`with`, close(), `in`, c[key] and filtered entries."""

    def test_closed_containers_and_what_came_from_them_raise(self):
        with dattool.open(PORTAL_DAT) as portal:
            iterator = iter(portal)
            entry = next(iterator)
            filtered = portal.entries(type=0x0E)
        self.assertIn("closed", repr(portal))
        uses = [
            len, iter, lambda c: c.kind, lambda c: c.read(WEENIE), lambda c: c[WEENIE], lambda c: WEENIE in c,
            lambda c: c.find(WEENIE), lambda c: c.meta(), lambda c: c.weenie(WEENIE), lambda c: c.verify(),
            lambda c: c.entries(), lambda c: c.read(entry), lambda c: next(iterator), lambda c: next(filtered),
            lambda c: entry.id, lambda c: entry.document(),
        ]
        for number, use in enumerate(uses):
            with self.subTest(number), self.assertRaises(dattool.Error) as raised:
                use(portal)
            self.assertEqual(str(raised.exception), f'Other error: the container "{PORTAL_DAT}" is closed')
            self.assertEqual(raised.exception.path, PORTAL_DAT)
        portal.close()  # again: nothing happens
        del portal
        gc.collect()
        with self.assertRaises(dattool.Error):  # the iterator held the container, and still raises
            next(iterator)

    def test_membership_and_indexing(self):
        dat, archive = dattool.open(PORTAL_DAT), dattool.open(PORTAL_ZRA)
        weenie = dat.read(WEENIE)
        for container, key, held in (
            (dat, WEENIE, True), (dat, (None, WEENIE), True), (dat, 0x12345678, False),
            (archive, WEENIE, True), (archive, ("eor/portal", WEENIE), True), (archive, ("eor/cell", WEENIE), False),
            (archive, ("eor/portal", 0x12345678), False),
        ):
            with self.subTest(f"{container.kind} {key}"):
                self.assertIs(key in container, held)
                if held:
                    self.assertEqual(container[key], weenie)
                    continue
                with self.assertRaises(KeyError) as raised:
                    container[key]
                error = raised.exception
                self.assertIsInstance(error, dattool.NotFound)
                self.assertIsInstance(error, dattool.Error)
                ns, file_id = key if isinstance(key, tuple) else (None, key)
                named = f"{ns}:" if ns else ""
                self.assertEqual(str(error), f"{error.path}: {named}0x{file_id:08X}: {error.chain[0]}")
                self.assertEqual((error.namespace, error.id), (ns, file_id))
        for bad in ("0E000101", (WEENIE,), ("eor/portal", WEENIE, 1), 1.5):
            with self.subTest(bad), self.assertRaises(TypeError):
                bad in dat

    def test_errors_of_calls_about_a_file_name_it(self):
        # The message stays the library's; the attributes name the file.
        portal = dattool.open(PORTAL_DAT)
        for call in (lambda: portal.read(0x12345678), lambda: portal.find(0x12345678),
                     lambda: portal.landblock(0x12345678)):
            with self.assertRaises(dattool.Error) as raised:
                call()
            error = raised.exception
            self.assertEqual((error.path, error.namespace, error.id), (PORTAL_DAT, None, 0x12345678))
            self.assertEqual(str(error), error.chain[0])
        with self.assertRaises(dattool.Error) as raised:
            dattool.weenie(b"")
        self.assertEqual((raised.exception.path, raised.exception.id), (None, None))

    def test_entries_filtered_by_namespace_and_type(self):
        archive, dat = dattool.open(PORTAL_ZRA), dattool.open(PORTAL_DAT)
        every = list(archive)
        types = sorted({e.type for e in every})
        self.assertGreater(len(types), 2)
        cases = [
            (archive, {"namespace": "eor/portal"}, lambda e: True),
            (archive, {"namespace": "eor/cell"}, lambda e: False),
            (archive, {"type": types[0]}, lambda e: e.type == types[0]),
            (archive, {"type": types[:2], "namespace": "eor/portal"}, lambda e: e.type in types[:2]),
            (archive, {"type": []}, lambda e: True),
            (dat, {"type": types[-1]}, lambda e: e.type == types[-1]),
            (dat, {"namespace": "eor/portal"}, lambda e: True),  # the namespace meta() names
            (dat, {"namespace": "eor/cell"}, lambda e: False),
        ]
        for container, filters, keeps in cases:
            with self.subTest(f"{container.kind} {filters}"):
                expected = [e.document() for e in container if keeps(e)]
                self.assertEqual([e.document() for e in container.entries(**filters)], expected)
        sized = [e.document() for e in dat.entries(type=0x0E, decoded_sizes=True)]
        self.assertEqual(sized, [e.document() for e in dat.entries(decoded_sizes=True) if e.type == 0x0E])
        self.assertTrue(any(e["compressed"] and e["decoded_size"] is not None for e in sized))


def stub_names(tree):
    """{name: set of member names} of the classes, and the module's names."""
    classes = {}
    names = set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {n.name if hasattr(n, "name") else n.target.id for n in node.body
                                  if isinstance(n, (ast.FunctionDef, ast.AnnAssign))}
        targets = node.targets if isinstance(node, ast.Assign) else [getattr(node, "target", None)]
        names |= {t.id for t in targets if isinstance(t, ast.Name)}
        names |= {node.name} if hasattr(node, "name") else set()
    return {n for n in names if not n.startswith("_") or n.startswith("__")}, classes


class Stubs(unittest.TestCase):
    def test_the_stubs_beside_the_module_name_what_it_exports(self):
        with open(os.path.join(os.path.dirname(dattool.__file__), "dattool.pyi")) as stub:
            names, classes = stub_names(ast.parse(stub.read()))
        exported = {n for n in dir(dattool) if not n.startswith("_")} | {"__version__"}
        self.assertEqual(names, exported)
        made_by_binding = {"__doc__", "__module__", "__init__", "__weakref__", "__dict__"}
        for name, members in classes.items():
            with self.subTest(name):
                ours = set(vars(getattr(dattool, name))) - made_by_binding
                if name == "Entry":
                    # Its attributes are its document's members, for either kind.
                    ours |= {k for p in (PORTAL_DAT, PORTAL_ZRA) for e in dattool.open(p) for k in e.document()}
                if name == "Error":
                    ours |= {"chain"}  # set on each instance
                if name == "NotFound":
                    ours -= {"__str__"}  # keeps Error's plain str() over KeyError's
                self.assertEqual(members, ours)


class Records(unittest.TestCase):
    def test_weenie(self):
        weenie = dattool.weenie(dattool.open(PORTAL_ZRA).read(WEENIE))
        self.assertEqual((weenie["wcid"], weenie["weenie_type"], weenie["name"], weenie["icon"]),
                         (0x0C8F, 10, "Lantern Keeper", 0x06000002))
        properties = weenie["properties"]
        self.assertEqual(list(properties), ["int", "int64", "bool", "float", "string", "data_id", "instance_id"])
        self.assertEqual({kind: len(values) for kind, values in properties.items()},
                         {"int": 3, "int64": 1, "bool": 2, "float": 2, "string": 2, "data_id": 2, "instance_id": 1})
        self.assertEqual(properties["string"]["1"], "Lantern Keeper")
        self.assertEqual(properties["data_id"]["8"], weenie["icon"])

    def test_landblock_and_its_info(self):
        cell = dattool.open(CELL_DAT)
        landblock = dattool.landblock(cell.read(0xA9B4FFFF))
        self.assertEqual(list(landblock), ["id", "has_objects", "terrain", "height"])
        self.assertEqual((landblock["id"], landblock["has_objects"]), (0xA9B4FFFF, True))
        self.assertEqual((len(landblock["terrain"]), len(landblock["height"])), (81, 81))
        # Storage order: the first column of the grid is the first nine values.
        self.assertEqual(landblock["height"][:9], [20, 23, 26, 29, 32, 35, 38, 41, 44])
        info = dattool.landblock_info(cell.read(0xA9B4FFFE))
        self.assertEqual(len(info["objects"]), 2)
        self.assertEqual([(b["model_id"], b["frame"]["origin"]) for b in info["buildings"]],
                         [(0x01000100, {"x": 96.0, "y": 108.5, "z": 20.0}),
                          (0x01000101, {"x": 12.5, "y": 0.0, "z": -3.0})])
        self.assertEqual([len(b["portals"]) for b in info["buildings"]], [2, 0])
        self.assertEqual(info["buildings"][0]["portals"][1]["stab_list"], [256, 257])

    def test_spell_table(self):
        table = dattool.spell_table(dattool.open(PORTAL_DAT).read(SPELL_TABLE))
        self.assertEqual(table["id"], SPELL_TABLE)
        self.assertEqual(len(table["spells"]), 36)
        self.assertEqual([int(i) for i in table["spells"]], sorted(int(i) for i in table["spells"]))
        self.assertEqual(table["spell_sets"], {"1": {"1": [1, 6, 11], "2": [16, 21]}, "2": {"1": [5, 10, 15, 20]}})
        extras = {type(s["extras"]).__name__ for s in table["spells"].values()}
        self.assertEqual(extras, {"dict", "NoneType"})
        # An exported spell is a selection of the table's members.
        exported = dattool.spell_export(dattool.open(PORTAL_DAT).read(SPELL_TABLE), fields=["name", "raw-components"])
        self.assertEqual(exported["spells"]["1"], {k: table["spells"]["1"][k] for k in ("name", "raw_components")})
        with self.assertRaises(ValueError):
            dattool.spell_export(dattool.open(PORTAL_DAT).read(SPELL_TABLE), schools=["fire"])

    def test_any_bytes_like_input(self):
        data = dattool.open(PORTAL_DAT).read(WEENIE)
        expected = dattool.weenie(data)
        for variant in (bytearray(data), memoryview(data)):
            self.assertEqual(dattool.weenie(variant), expected)
        with self.assertRaises(TypeError):
            dattool.weenie(data.decode("latin-1"))


def same_document(test, ours, theirs, where="document"):
    """Equal values, value types (1, 1.0 and True apart) and key orders."""
    test.assertIs(type(ours), type(theirs), where)
    if isinstance(ours, dict):
        test.assertEqual(list(ours), list(theirs), where)
        for key in ours:
            same_document(test, ours[key], theirs[key], f"{where}.{key}")
    elif isinstance(ours, list):
        test.assertEqual(len(ours), len(theirs), where)
        for i, (a, b) in enumerate(zip(ours, theirs)):
            same_document(test, a, b, f"{where}[{i}]")
    else:
        test.assertEqual(ours, theirs, where)


@unittest.skipUnless(DAT_TOOL, "DAT_TOOL names no program")
class Documents(unittest.TestCase):
    """Each report's dict is the document dat-tool --json writes."""

    def test_every_report_equals_its_json_document(self):
        # (dat-tool's arguments, the module's call[, the member of the document it gives])
        portal, archive, cell = (dattool.open(p) for p in (PORTAL_DAT, PORTAL_ZRA, CELL_DAT))
        spells = portal.read(SPELL_TABLE)
        cases = [
            (["meta", PORTAL_DAT], portal.meta),
            (["meta", PORTAL_ZRA], archive.meta),
            (["meta", CELL_DAT], cell.meta),
            (["info", PORTAL_DAT, hex(SPELL_TABLE)], lambda: {"found": True, **portal.find(SPELL_TABLE).document()}),
            (["info", PORTAL_DAT, hex(SPELL_TABLE), "--decoded-sizes"],
             lambda: {"found": True, **portal.find(SPELL_TABLE, decoded_sizes=True).document()}),
            (["info", PORTAL_ZRA, hex(WEENIE)], lambda: {"found": True, **archive.find(WEENIE).document()}),
            (["weenie", PORTAL_DAT, hex(WEENIE)], lambda: portal.weenie(WEENIE)),
            (["weenie", PORTAL_ZRA, hex(SPELL_TABLE)], lambda: archive.weenie(SPELL_TABLE)),
            (["weenie-find", PORTAL_DAT, "500"], lambda: portal.weenie_find(500), "hits"),
            (["weenie-find", PORTAL_ZRA, "500"], lambda: archive.weenie_find(500), "hits"),
            (["landblock", CELL_DAT, hex(LANDBLOCK)], lambda: cell.landblock(LANDBLOCK)),
            (["spell-export", PORTAL_DAT], lambda: dattool.spell_export(spells)),
            (["spell-export", PORTAL_DAT, "--schools", "war,void", "--categories", "1,3", "--preset", "minimal"],
             lambda: dattool.spell_export(spells, schools=["war", "void"], categories=[1, 3], preset="minimal")),
            (["spell-export", PORTAL_DAT, "--fields", "power,name,raw-components,base-range-mod"],
             lambda: dattool.spell_export(spells, fields=["power", "name", "raw-components", "base-range-mod"])),
        ]
        for args, report, *member in cases:
            with self.subTest(" ".join(map(str, args))):
                json_args = args if args[0] == "spell-export" else [*args, "--json"]
                document = json.loads(dat_tool(*json_args))
                same_document(self, report(), document[member[0]] if member else document)

    def test_list_lines_equal_the_entries_documents(self):
        for path in (PORTAL_DAT, PORTAL_ZRA, CELL_DAT):
            container = dattool.open(path)
            for flags, entries in (([], container), (["--decoded-sizes"], container.entries(decoded_sizes=True))):
                with self.subTest(f"{path} {flags}"):
                    lines = [json.loads(line) for line in dat_tool("list", path, "--json", *flags).splitlines()]
                    same_document(self, [e.document() for e in entries], lines)


def archive_bytes(entries, label_of_span=None):
    """An archive laid out as the writers lay it out: header, stored bytes,
    namespace block, index. `entries` are (label, id, stored, size) in index
    order, all in one span named `label_of_span` (the first label by
    default)."""
    data = b"".join(stored for _, _, stored, _ in entries)
    span_label = (label_of_span or entries[0][0]).encode()
    metadata = struct.pack("<I", 1) + span_label.ljust(32, b"\0") + struct.pack("<II", 0, len(entries))
    index_offset = 24 + len(data) + len(metadata)
    index, offset = b"", 24
    for label, file_id, stored, size in entries:
        index += label.encode().ljust(32, b"\0") + struct.pack("<IIQIIBBH", file_id, 0, offset, size, len(stored), 0, 0, 0)
        offset += len(stored)
    header = b"ZRA\0" + struct.pack("<IIQI", 2, len(entries), index_offset, len(metadata))
    return header + data + metadata + index


class Damage(unittest.TestCase):
    """Data that disagrees with what its container declares raises, naming
    the file, where the whole-container jobs fail on it too."""

    def write(self, name, data):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=True))
        path = os.path.join(folder, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def test_each_kind_of_damage_raises_naming_the_file(self):
        repeated = self.write("repeated.zra", archive_bytes(
            [("eor/portal", 1, b"a", 1), ("eor/portal", 1, b"b", 1)]))
        outside = self.write("outside.zra", archive_bytes(
            [("eor/cellar", 1, b"c", 1), ("eor/cell", 2, b"d", 1)], label_of_span="eor/cell"))
        mismatch = self.write("mismatch.zra", archive_bytes([("eor/portal", 2, b"0123456789", 1000)]))
        for path, named in ((repeated, "eor/portal:00000001"), (outside, "eor/cellar:00000001")):
            with self.subTest(path), self.assertRaises(dattool.Error) as raised:
                list(dattool.open(path))
            self.assertIn(named, str(raised.exception))
        container = dattool.open(mismatch)
        with self.assertRaises(dattool.Error) as raised:
            container.read(next(iter(container)))
        self.assertEqual(str(raised.exception),
                         "Corruption detected: Entry size mismatch for 0x00000002: the index says 1000 bytes, "
                         "the data 10")


def files_under(folder):
    """{relative path: bytes} of every file below `folder`."""
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                found[os.path.relpath(path, folder)] = data.read()
    return found


class Workflows(unittest.TestCase):
    """The whole-container jobs write what the commands write and report
    what their --json documents say."""

    def folder(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=True))
        return folder

    @unittest.skipUnless(DAT_TOOL, "needs dat-tool")
    def test_unpack_pack_and_convert_write_what_the_commands_write(self):
        work = self.folder()
        calls = []
        for path in (PORTAL_DAT, PORTAL_ZRA, CELL_DAT):
            with self.subTest(path):
                mine, theirs = os.path.join(work, "mine"), os.path.join(work, "theirs")
                summary = dattool.open(path).unpack(mine, jobs=2, progress=calls.append)
                dat_tool("unpack", path, theirs, "-q")
                written = files_under(mine)
                self.assertEqual(written, files_under(theirs))
                self.assertEqual(summary, {"files": len(written), "bytes": sum(map(len, written.values()))})
                subprocess.run(["rm", "-rf", mine, theirs], check=True)
        self.assertTrue(calls)
        self.assertEqual(set(calls[-1]), {"files_done", "files_total", "bytes_done"})

        loose = os.path.join(work, "loose")
        dat_tool("unpack", PORTAL_DAT, loose, "-q")
        flat = os.path.join(work, "flat")
        os.mkdir(flat)
        for root, _, names in os.walk(loose):
            for name in names:
                os.rename(os.path.join(root, name), os.path.join(flat, name))
        with open(os.path.join(flat, "README"), "w") as notes:
            notes.write("not a resource")
        cases = [
            (lambda out: dattool.pack(flat, out, compress=True, jobs=2), ["zra-pack", flat, "-c", "-q"]),
            (lambda out: dattool.convert([PORTAL_DAT, CELL_DAT], out, checksum=True),
             ["convert", PORTAL_DAT, CELL_DAT, "--checksum", "-q"]),
            (lambda out: dattool.convert([CELL_DAT], out, namespace_for={CELL_DAT: "eor/mine"}),
             ["convert", CELL_DAT, "--namespace-for", f"{CELL_DAT}=eor/mine", "-q"]),
        ]
        for number, (call, args) in enumerate(cases):
            with self.subTest(" ".join(args)):
                mine, theirs = (os.path.join(work, f"{side}{number}.zra") for side in ("mine", "theirs"))
                summary = call(mine)
                dat_tool(*args, *([theirs] if args[0] == "zra-pack" else ["-o", theirs]))
                with open(mine, "rb") as a, open(theirs, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                self.assertEqual(summary["files"], len(dattool.open(mine)))
        self.assertEqual(dattool.pack(flat, os.path.join(work, "again.zra"))["skipped"], ["README"])

    @unittest.skipUnless(DAT_TOOL, "needs dat-tool")
    def test_diff_and_verify_documents(self):
        diffed = dattool.diff(PORTAL_DAT, CELL_DAT, jobs=2)
        run = subprocess.run([DAT_TOOL, "diff", PORTAL_DAT, CELL_DAT, "--json"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 3)  # the containers differ
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        same_document(self, diffed["differences"], lines[:-1])
        same_document(self, diffed["counts"], lines[-1])
        self.assertEqual(dattool.diff(PORTAL_DAT, PORTAL_ZRA, namespace="eor/portal")["differences"], [])

        for path in (PORTAL_DAT, PORTAL_ZRA, CELL_DAT):
            report = dattool.open(path).verify(jobs=2)
            self.assertEqual((report["problems"], report["problem_list"]), (0, []))
            self.assertEqual(report["files"], len(dattool.open(path)))
        damaged = os.path.join(self.folder(), "damaged.zra")
        with open(damaged, "wb") as out:
            out.write(archive_bytes([("eor/portal", 2, b"0123456789", 1000)]))
        report = dattool.open(damaged).verify()
        self.assertEqual(report["problems"], 1)
        self.assertEqual(report["problem_list"][0]["what"], "not compressed, but comp_size 10 differs from size 1000")

    def test_failures_raise_with_the_commands_messages_and_progress_errors_propagate(self):
        work = self.folder()
        with open(PORTAL_DAT, "rb") as before:
            original = before.read()
        with self.assertRaises(dattool.Error) as raised:
            dattool.convert([PORTAL_DAT], PORTAL_DAT)
        self.assertIn(PORTAL_DAT, str(raised.exception))
        with open(PORTAL_DAT, "rb") as after:
            self.assertEqual(after.read(), original)
        with self.assertRaises(dattool.Error):
            dattool.pack(work, os.path.join(work, "out.zra"), namespace="bad\nlabel")

        def stop(_):
            raise KeyError("stop")
        with self.assertRaises(KeyError):
            dattool.open(PORTAL_DAT).unpack(os.path.join(work, "out"), progress=stop)


class Editing(unittest.TestCase):
    """An archive edited in place through dattool.edit, as dat-tool add,
    remove and compact edit it."""

    def copy_of_sample(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", folder], check=True))
        path = os.path.join(folder, "portal.zra")
        with open(PORTAL_ZRA, "rb") as source, open(path, "wb") as out:
            out.write(source.read())
        return folder, path

    def test_add_remove_and_compact(self):
        folder, path = self.copy_of_sample()
        loose = os.path.join(folder, "loose")
        os.mkdir(loose)
        with open(os.path.join(loose, "06000100.0006"), "wb") as out:
            out.write(b"from a file")
        sample = dattool.open(path)
        original = {e.id: sample.read(e) for e in sample}
        with dattool.edit(path) as archive:
            self.assertEqual(len(archive), len(original))
            self.assertEqual(archive.reclaimable_bytes, 0)
            self.assertEqual(archive.add_data([(0x06000101, 6, b"from memory"), (WEENIE, 0x0E, bytearray(b"new"))],
                                              compress=True, replace=True),
                             {"added": 1, "replaced": 1, "removed": 0})
            self.assertEqual(archive.add([loose]), {"added": 1, "replaced": 0, "removed": 0})
            self.assertEqual(archive.remove([SPELL_TABLE]), {"added": 0, "replaced": 0, "removed": 1})
            with self.assertRaises(dattool.Error) as raised:
                archive.add_data([(0x06000100, 6, b"again")])
            self.assertEqual(str(raised.exception), "Duplicate namespaced file eor/portal:06000100 detected")
            with self.assertRaises(dattool.Error) as raised:
                dattool.edit(path)
            self.assertEqual(str(raised.exception),
                             f'Other error: another process is editing "{path}"; edits run one at a time '
                             "(wait=True waits for it to finish)")
            reclaimable = archive.reclaimable_bytes
            self.assertGreater(reclaimable, 0)
            self.assertEqual(dattool.open(path).meta()["reclaimable_bytes"], reclaimable)
            before = os.path.getsize(path)
            self.assertEqual(archive.compact(), {"files": len(original) + 1, "removed_bytes": reclaimable})
            self.assertEqual(os.path.getsize(path), before - reclaimable)
        with self.assertRaises(dattool.Error) as raised:
            archive.remove([1])
        self.assertEqual(str(raised.exception), "Other error: the archive editor is closed")

        edited = dattool.open(path)
        expected = {**original, 0x06000100: b"from a file", 0x06000101: b"from memory", WEENIE: b"new"}
        del expected[SPELL_TABLE]
        self.assertEqual({e.id: edited.read(e) for e in edited}, expected)
        with dattool.edit(path, wait=True) as archive:  # the lock went with the editor
            self.assertEqual(archive.reclaimable_bytes, 0)

    def test_only_archives_are_edited(self):
        with self.assertRaises(dattool.Error) as raised:
            dattool.edit(PORTAL_DAT)
        self.assertEqual(str(raised.exception), f'Other error: "{PORTAL_DAT}" is a DAT; only archives are edited')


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
