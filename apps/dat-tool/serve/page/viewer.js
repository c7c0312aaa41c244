// The viewer's page: a container picker, an entry table that pages through
// any number of entries, and a details pane that shows what an entry is
// (fields, picture, sound, decoded record, bytes). Everything comes from
// this server's API (/api/...); nothing is fetched from anywhere else.
//
// The address bar holds the state (#c=container&v=view&ns=&type=&q=&e=ns:id),
// so a copied link reopens the same entry. Views are tabs registered with
// DatViewer.registerView(id, label, onShow): another view is one more call
// (the map is one), and DatViewer.openEntry(container, namespace, id) opens an
// entry from anywhere.

'use strict';

(() => {
  const ROW_HEIGHT = 26;       // px, as .row in viewer.css
  const PAGE_SIZE = 200;       // entries fetched at once
  const PAGES_KEPT = 60;       // pages kept while scrolling
  // Browsers cap an element's height (about 17 million pixels in some);
  // longer tables map the scroll position onto their rows.
  const MAX_SPACER = 6000000;
  const HEX_BYTES = 4096;
  const SPELL_ROWS_SHOWN = 2000;

  // ------------------------------------------------------------ helpers

  const $ = (selector) => document.querySelector(selector);

  // An element with attributes and children (strings become text: data is
  // never parsed as HTML).
  function el(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'class') node.className = value;
      else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else node.setAttribute(name, value === true ? '' : value);
    }
    for (const child of children.flat()) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  const hex8 = (n) => (Number(n) >>> 0).toString(16).toUpperCase().padStart(8, '0');
  const hex = (n, width = 2) => '0x' + (Number(n) >>> 0).toString(16).toUpperCase().padStart(width, '0');
  const count = (n) => Number(n).toLocaleString('en-US');
  const plural = (n, one, many) => `${count(n)} ${n === 1 ? one : many}`;

  class ApiError extends Error {
    constructor(status, message, causes) {
      super(message);
      this.status = status;
      this.causes = causes || [];
    }
  }

  function apiUrl(path, params = {}) {
    const query = new URLSearchParams();
    for (const [name, value] of Object.entries(params)) {
      if (value !== undefined && value !== null && value !== '') query.set(name, value);
    }
    const text = query.toString();
    return path + (text ? '?' + text : '');
  }

  async function api(path, params = {}) {
    const response = await fetch(apiUrl(path, params));
    const body = await response.text();
    let document = null;
    try {
      document = JSON.parse(body);
    } catch (error) {
      if (response.ok) throw new ApiError(response.status, 'the answer is not JSON');
    }
    if (!response.ok) {
      throw new ApiError(response.status, (document && document.error) || response.statusText,
                         document && document.causes);
    }
    return document;
  }

  function errorBox(error) {
    const causes = error.causes && error.causes.length ? '\nCaused by:\n  ' + error.causes.join('\n  ') : '';
    return el('div', {class: 'error'}, (error.message || String(error)) + causes);
  }

  const containerPath = (k) => `/api/containers/${k}`;
  const entryPath = (k, id) => `${containerPath(k)}/entries/${hex(id, 8)}`;

  // ------------------------------------------------- state in the address

  const state = {container: 0, view: 'entries', ns: '', type: '', q: '', entry: null};

  function readAddress() {
    const params = new URLSearchParams(location.hash.slice(1));
    const k = Number.parseInt(params.get('c') || '0', 10);
    state.container = Number.isFinite(k) && k >= 0 ? k : 0;
    state.view = params.get('v') || 'entries';
    state.ns = params.get('ns') || '';
    state.type = params.get('type') || '';
    state.q = params.get('q') || '';
    state.entry = parseEntryKey(params.get('e'));
  }

  // "eor/cell:A9B4FFFF" or "A9B4FFFF" (an entry of a DAT of no namespace).
  function parseEntryKey(text) {
    if (!text) return null;
    const colon = text.lastIndexOf(':');
    const idText = colon < 0 ? text : text.slice(colon + 1);
    const id = Number.parseInt(idText.replace(/^0x/i, ''), 16);
    if (!Number.isFinite(id)) return null;
    return {ns: colon < 0 ? null : text.slice(0, colon), id: id >>> 0};
  }

  const entryKey = (entry) => (entry.ns ? entry.ns + ':' : '') + hex8(entry.id);

  function writeAddress() {
    const params = new URLSearchParams();
    params.set('c', state.container);
    if (state.view !== 'entries') params.set('v', state.view);
    if (state.ns) params.set('ns', state.ns);
    if (state.type) params.set('type', state.type);
    if (state.q) params.set('q', state.q);
    if (state.entry) params.set('e', entryKey(state.entry));
    const hash = '#' + params.toString();
    if (location.hash !== hash) history.replaceState(null, '', hash);
  }

  // ------------------------------------------------------------- views

  const views = new Map();

  // A tab and its section. `onShow(section, containerIndex)` runs each time
  // it is shown or the container changes while it is shown.
  function registerView(id, label, onShow) {
    let section = document.getElementById('view-' + id);
    if (!section) {
      section = el('section', {id: 'view-' + id, class: 'view', hidden: true});
      $('#views').append(section);
    }
    const tab = el('button', {type: 'button', role: 'tab', 'aria-selected': 'false', onclick: () => showView(id)}, label);
    $('#tabs').append(tab);
    views.set(id, {section, tab, onShow});
    return section;
  }

  function showView(id) {
    if (!views.has(id)) id = 'entries';
    state.view = id;
    for (const [name, view] of views) {
      const shown = name === id;
      view.section.hidden = !shown;
      view.tab.setAttribute('aria-selected', String(shown));
    }
    writeAddress();
    const view = views.get(id);
    if (view.onShow) view.onShow(view.section, state.container);
  }

  // ---------------------------------------------------------- containers

  let containers = [];
  let facets = {namespaces: [], types: []};

  async function loadContainers() {
    containers = await api('/api/containers');
    const picker = $('#container');
    picker.replaceChildren(...containers.map((c) =>
      el('option', {value: c.index}, `${c.path} (${c.kind}, ${plural(c.file_count, 'file', 'files')})`)));
  }

  const currentContainer = () => containers[state.container];
  const isArchive = () => currentContainer() && currentContainer().kind === 'ZRA';

  async function useContainer(k, keepFilters) {
    if (!containers[k]) k = 0;
    state.container = k;
    $('#container').value = String(k);
    if (!keepFilters) {
      state.ns = state.type = state.q = '';
      state.entry = null;
    }
    try {
      facets = await api(containerPath(k) + '/facets');
    } catch (error) {
      facets = {namespaces: [], types: []};
    }
    fillFilters();
    table.reset();
    if (state.entry) openEntry(k, state.entry.ns, state.entry.id, {keepView: true});
    else showHint();
    writeAddress();
  }

  // The namespace of a container that has one only: what a link to one of
  // its entries names when the API gave none.
  const onlyNamespace = () => (facets.namespaces.length === 1 ? facets.namespaces[0].namespace : null);

  function fillFilters() {
    const nsSelect = $('#filter-namespace');
    nsSelect.replaceChildren(el('option', {value: ''}, 'every namespace'),
      ...facets.namespaces.map((n) => el('option', {value: n.namespace}, `${n.namespace} (${count(n.count)})`)));
    nsSelect.disabled = facets.namespaces.length < 2;
    nsSelect.value = state.ns;
    const typeSelect = $('#filter-type');
    typeSelect.replaceChildren(el('option', {value: ''}, 'every type'),
      ...facets.types.map((t) => el('option', {value: String(t.type)}, `${t.type_label} · ${hex(t.type)} (${count(t.count)})`)));
    typeSelect.value = state.type;
    $('#filter-text').value = state.q;
    const head = $('#entry-head');
    head.classList.toggle('with-namespace', isArchive());
    head.replaceChildren(...(isArchive() ? ['ID', 'Namespace', 'Type', 'Size'] : ['ID', 'Type', 'Size'])
      .map((name) => el('span', {class: name === 'Size' ? 'num' : ''}, name)));
  }

  // -------------------------------------------------------- entry table

  // The rows shown are only those in view; their entries are fetched a
  // page at a time as the table scrolls to them.
  class EntryTable {
    constructor() {
      this.scroller = $('#entry-scroller');
      this.spacer = $('#entry-spacer');
      this.rows = $('#entry-rows');
      this.countLabel = $('#entry-count');
      this.generation = 0;
      this.total = 0;
      this.pages = new Map();
      this.pending = new Set();
      this.frame = 0;
      this.first = 0;
      this.scroller.addEventListener('scroll', () => this.schedule());
      this.scroller.addEventListener('keydown', (event) => this.key(event));
      window.addEventListener('resize', () => this.schedule());
    }

    filters() {
      return {namespace: state.ns, type: state.type, q: state.q};
    }

    reset() {
      this.generation += 1;
      this.total = 0;
      this.pages.clear();
      this.pending.clear();
      this.scroller.scrollTop = 0;
      this.countLabel.textContent = 'Loading…';
      this.fetchPage(0);
      this.schedule();
    }

    schedule() {
      if (!this.frame) this.frame = requestAnimationFrame(() => { this.frame = 0; this.render(); });
    }

    scaled() {
      return this.total * ROW_HEIGHT > MAX_SPACER;
    }

    async fetchPage(page) {
      if (this.pages.has(page) || this.pending.has(page)) return;
      const generation = this.generation;
      const k = state.container;
      this.pending.add(page);
      try {
        const answer = await api(containerPath(k) + '/entries',
          {...this.filters(), offset: page * PAGE_SIZE, limit: PAGE_SIZE});
        if (generation !== this.generation) return;
        this.pending.delete(page);
        this.pages.set(page, answer.entries);
        this.trim(page);
        this.setTotal(answer.total, answer.incomplete);
      } catch (error) {
        if (generation !== this.generation) return;
        this.pending.delete(page);
        this.countLabel.replaceChildren(errorBox(error));
      }
      this.schedule();
    }

    // Keeps the pages nearest the one just fetched.
    trim(around) {
      if (this.pages.size <= PAGES_KEPT) return;
      const far = [...this.pages.keys()].sort((a, b) => Math.abs(b - around) - Math.abs(a - around));
      for (const page of far.slice(0, this.pages.size - PAGES_KEPT)) this.pages.delete(page);
    }

    setTotal(total, incomplete) {
      this.total = total;
      this.spacer.style.height = Math.min(total * ROW_HEIGHT, MAX_SPACER) + 'px';
      const all = currentContainer() ? currentContainer().file_count : total;
      const text = total === all ? plural(total, 'entry', 'entries') : `${count(total)} of ${plural(all, 'entry', 'entries')}`;
      this.countLabel.textContent = text;
      if (incomplete) {
        this.countLabel.append(errorBox({message: `The listing stops after ${count(incomplete.after)} entries: ${incomplete.error}`,
                                         causes: incomplete.causes}));
      }
    }

    entryAt(row) {
      const page = this.pages.get(Math.floor(row / PAGE_SIZE));
      return page ? page[row % PAGE_SIZE] : undefined;
    }

    render() {
      const height = this.scroller.clientHeight;
      const visible = Math.ceil(height / ROW_HEIGHT) + 1;
      const top = this.scroller.scrollTop;
      let first;
      let offset;
      if (this.scaled()) {
        const room = Math.max(1, MAX_SPACER - height);
        first = Math.round(Math.min(1, top / room) * Math.max(0, this.total - visible + 1));
        offset = top;
      } else {
        first = Math.floor(top / ROW_HEIGHT);
        offset = first * ROW_HEIGHT;
      }
      this.first = first;
      this.rows.style.transform = `translateY(${offset}px)`;
      const archive = isArchive();
      const selected = state.entry ? entryKey(state.entry) : '';
      const nodes = [];
      for (let i = 0; i < visible && first + i < this.total; i += 1) {
        const row = first + i;
        const entry = this.entryAt(row);
        if (!entry) this.fetchPage(Math.floor(row / PAGE_SIZE));
        nodes.push(this.rowNode(row, entry, archive, selected));
      }
      this.rows.replaceChildren(...nodes);
    }

    rowNode(row, entry, archive, selected) {
      const classes = ['row'];
      if (archive) classes.push('with-namespace');
      if (!entry) {
        classes.push('pending');
        return el('div', {class: classes.join(' ')}, el('span', {}, '…'));
      }
      const key = entryKey({ns: entry.namespace || null, id: entry.id});
      if (key === selected) classes.push('selected');
      const cells = [el('span', {class: 'id'}, hex8(entry.id))];
      if (archive) cells.push(el('span', {}, entry.namespace === null ? '(invalid)' : entry.namespace));
      cells.push(el('span', {}, entry.type_label), el('span', {class: 'num'}, count(entry.size)));
      return el('div', {class: classes.join(' '), 'data-row': row, 'data-key': key,
                        onclick: () => this.choose(row)}, cells);
    }

    choose(row) {
      const entry = this.entryAt(row);
      if (!entry) return;
      this.selectedRow = row;
      openEntry(state.container, entry.namespace, entry.id);
    }

    // Up and down move the selection, scrolling it into view.
    key(event) {
      if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      const from = this.selectedRow === undefined ? this.first - step : this.selectedRow;
      const row = Math.min(Math.max(from + step, 0), this.total - 1);
      if (!this.scaled()) {
        const top = row * ROW_HEIGHT;
        const bottom = top + ROW_HEIGHT - this.scroller.clientHeight;
        if (this.scroller.scrollTop > top) this.scroller.scrollTop = top;
        else if (this.scroller.scrollTop < bottom) this.scroller.scrollTop = bottom;
      }
      this.choose(row);
    }
  }

  // ------------------------------------------------------------- details

  let detailsGeneration = 0;

  function showHint() {
    $('#details').replaceChildren(el('p', {class: 'hint'},
      'Choose an entry to see its fields, its picture, its sound or its decoded record.'));
  }

  // Opens an entry in the details pane (and shows the entries view unless
  // asked not to). A DAT looks its entries up by id alone: their links name
  // no namespace.
  async function openEntry(k, ns, id, options = {}) {
    if (k !== state.container) {
      state.entry = {ns, id: id >>> 0};
      await useContainer(k, true);
      if (!options.keepView) showView('entries');
      return;
    }
    if (!isArchive()) ns = null;
    state.entry = {ns, id: id >>> 0};
    if (!options.keepView && state.view !== 'entries') showView('entries');
    writeAddress();
    table.schedule();
    const generation = ++detailsGeneration;
    const pane = $('#details');
    const title = el('h2', {}, hex8(id), ns ? el('small', {}, ns) : null);
    pane.replaceChildren(title, el('p', {class: 'hint'}, 'Loading…'));
    const params = {namespace: ns || undefined};
    let info;
    try {
      info = await api(entryPath(k, id), {...params, decoded_sizes: 'true'});
    } catch (error) {
      if (generation === detailsGeneration) pane.replaceChildren(title, errorBox(error));
      return;
    }
    if (generation !== detailsGeneration) return;
    const preview = el('div', {class: 'preview'});
    pane.replaceChildren(title, actions(k, info, params), fieldsTable(info), preview);
    showContent(preview, k, info, params).catch((error) => preview.replaceChildren(errorBox(error)));
  }

  const prefixOf = (id) => (id >>> 24) & 0xFF;
  const mayBeNative = (id) => prefixOf(id) === 0x06 || prefixOf(id) === 0x0A;
  const exportName = (info) => (info.namespace ? info.namespace.replace(/[/:\\]/g, '_') + '_' : '') + hex8(info.id) + '.bin';

  function actions(k, info, params) {
    const links = [el('a', {class: 'button', href: apiUrl(entryPath(k, info.id) + '/raw', params),
                            download: exportName(info)}, 'Download raw')];
    if (mayBeNative(info.id)) {
      const kind = prefixOf(info.id) === 0x06 ? 'JPEG' : 'WAVE';
      const name = hex8(info.id) + (kind === 'JPEG' ? '.jpg' : '.wav');
      links.push(el('a', {class: 'button native', href: apiUrl(entryPath(k, info.id) + '/native', params),
                          download: name}, 'Download ' + kind));
    }
    return el('div', {class: 'actions'}, links);
  }

  function fieldsTable(info) {
    const rows = [
      ['Namespace', info.namespace === undefined ? undefined : (info.namespace === null ? '(not a valid label)' : info.namespace)],
      ['File ID', hex8(info.id)],
      ['Type', `${info.type_label} (${hex(info.type)})`],
      ['Size', count(info.size)],
      ['Stored size', count(info.stored_size)],
      ['Decoded size', info.decoded_size === null ? 'not known' : count(info.decoded_size)],
      ['Offset', hex(info.offset, 8)],
      ['Flags', hex(info.flags)],
      ['Compressed', info.compressed ? 'yes' : 'no'],
      ['Pruned', info.pruned === undefined ? undefined : (info.pruned ? 'yes' : 'no')],
    ];
    return keyValueTable(rows.filter(([, value]) => value !== undefined), 'fields');
  }

  function keyValueTable(rows, extraClass = '') {
    return el('table', {class: 'grid ' + extraClass},
      el('tbody', {}, rows.map(([name, value]) => el('tr', {}, el('th', {scope: 'row'}, name), el('td', {}, value)))));
  }

  function gridTable(headers, rows) {
    return el('table', {class: 'grid'},
      el('thead', {}, el('tr', {}, headers.map((name) => el('th', {scope: 'col'}, name)))),
      el('tbody', {}, rows.map((cells) => el('tr', {}, cells.map((cell) => el('td', {}, cell))))));
  }

  // What the entry holds, by what it is.
  async function showContent(preview, k, info, params) {
    const id = info.id >>> 0;
    const type = info.type >>> 0;
    if (prefixOf(id) === 0x06) return showTexture(preview, k, info, params);
    if (prefixOf(id) === 0x0A) return showSound(preview, k, info, params);
    if (type === 0xFE || type === 0xFF) return showLandblock(preview, k, id, params);
    if (id === 0x0E00000E) return showSpellTable(preview, k, params);
    if (type === 0x0E) {
      const weenie = await api(`${containerPath(k)}/weenies/${hex(id, 8)}`, params).catch(() => null);
      if (weenie && weenie.decoded) return preview.replaceChildren(weenieView(k, weenie, params));
    }
    return showHex(preview, k, info, params);
  }

  function showTexture(preview, k, info, params) {
    const image = el('img', {class: 'texture', alt: 'Texture ' + hex8(info.id),
                             src: apiUrl(entryPath(k, info.id) + '/native', params)});
    image.addEventListener('load', () => {
      caption.textContent = `${image.naturalWidth} × ${image.naturalHeight} pixels, JPEG`;
      if (image.naturalWidth < 128) image.style.width = Math.max(128, image.naturalWidth * 8) + 'px';
    });
    image.addEventListener('error', () => {
      preview.replaceChildren(el('p', {class: 'hint'}, 'Not a JPEG texture: its bytes follow.'));
      hideNative();
      showHex(preview, k, info, params, true);
    });
    const caption = el('p', {class: 'hint'});
    preview.replaceChildren(image, caption);
  }

  function showSound(preview, k, info, params) {
    const audio = el('audio', {class: 'sound', controls: true, preload: 'metadata',
                               src: apiUrl(entryPath(k, info.id) + '/native', params)});
    const caption = el('p', {class: 'hint'});
    audio.addEventListener('loadedmetadata', () => { caption.textContent = `${audio.duration.toFixed(2)} seconds, WAVE`; });
    audio.addEventListener('error', () => {
      preview.replaceChildren(el('p', {class: 'hint'}, 'Not a playable sound: its bytes follow.'));
      hideNative();
      showHex(preview, k, info, params, true);
    });
    preview.replaceChildren(audio, caption);
  }

  function hideNative() {
    const native = document.querySelector('#details .native');
    if (native) native.remove();
  }

  // The first bytes, as a hex dump.
  async function showHex(preview, k, info, params, append = false) {
    const response = await fetch(apiUrl(entryPath(k, info.id) + '/raw', params), {headers: {Range: `bytes=0-${HEX_BYTES - 1}`}});
    if (!response.ok) {
      const body = await response.json().catch(() => ({}));
      throw new ApiError(response.status, body.error || response.statusText, body.causes);
    }
    const bytes = new Uint8Array(await response.arrayBuffer()).subarray(0, HEX_BYTES);
    const size = info.decoded_size === null ? info.size : info.decoded_size;
    const lines = [];
    for (let offset = 0; offset < bytes.length; offset += 16) {
      const chunk = bytes.subarray(offset, offset + 16);
      const hexes = [...chunk].map((b) => b.toString(16).padStart(2, '0'));
      const left = hexes.slice(0, 8).join(' ').padEnd(23);
      const right = hexes.slice(8).join(' ').padEnd(23);
      const text = [...chunk].map((b) => (b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : '.')).join('');
      lines.push(`${offset.toString(16).padStart(8, '0')}  ${left}  ${right}  |${text}|`);
    }
    const note = bytes.length < size ? `The first ${count(bytes.length)} of ${count(size)} bytes.` : plural(bytes.length, 'byte', 'bytes') + '.';
    const parts = [el('p', {class: 'hint'}, note), el('pre', {class: 'hex'}, lines.join('\n'))];
    if (append) preview.append(...parts);
    else preview.replaceChildren(...parts);
  }

  // ----------------------------------------------------------- landblocks

  const RAMP = [[0, [29, 59, 110]], [24, [46, 110, 160]], [40, [47, 125, 50]], [110, [120, 150, 60]],
                [170, [141, 110, 63]], [220, [200, 194, 184]], [255, [255, 255, 255]]];

  function rampColor(height) {
    for (let i = 1; i < RAMP.length; i += 1) {
      const [h1, c1] = RAMP[i];
      if (height > h1) continue;
      const [h0, c0] = RAMP[i - 1];
      const t = (height - h0) / (h1 - h0);
      return c0.map((v, j) => Math.round(v + (c1[j] - v) * t));
    }
    return RAMP[RAMP.length - 1][1];
  }

  // Heights of vertex (column c, row r) at index r + 9·c; north (row 8) up.
  function drawHeightmap(canvas, heights) {
    const cell = 32;
    const size = 8 * cell;
    canvas.width = canvas.height = size;
    const context = canvas.getContext('2d');
    const image = context.createImageData(size, size);
    const at = (c, r) => heights[Math.min(8, r) + 9 * Math.min(8, c)];
    for (let y = 0; y < size; y += 1) {
      const v = 8 - (y + 0.5) / cell;
      const r = Math.floor(v);
      const fy = v - r;
      for (let x = 0; x < size; x += 1) {
        const u = (x + 0.5) / cell;
        const c = Math.floor(u);
        const fx = u - c;
        const h00 = at(c, r);
        const h10 = at(c + 1, r);
        const h01 = at(c, r + 1);
        const h11 = at(c + 1, r + 1);
        const h = h00 * (1 - fx) * (1 - fy) + h10 * fx * (1 - fy) + h01 * (1 - fx) * fy + h11 * fx * fy;
        // Light from the north-west: slopes facing it are brighter.
        const east = (h10 - h00) * (1 - fy) + (h11 - h01) * fy;
        const north = (h01 - h00) * (1 - fx) + (h11 - h10) * fx;
        const light = Math.min(1.25, Math.max(0.6, 1 + 0.02 * (north - east)));
        const colour = rampColor(h);
        const p = (y * size + x) * 4;
        for (let j = 0; j < 3; j += 1) image.data[p + j] = Math.min(255, Math.round(colour[j] * light));
        image.data[p + 3] = 255;
      }
    }
    context.putImageData(image, 0, 0);
    canvas.dataset.drawn = 'true';
  }

  function heightsTable(heights) {
    const rows = [];
    for (let r = 8; r >= 0; r -= 1) {
      const cells = [];
      for (let c = 0; c <= 8; c += 1) cells.push(el('td', {}, heights[r + 9 * c]));
      rows.push(el('tr', {}, cells));
    }
    return el('table', {class: 'heights'}, el('tbody', {}, rows));
  }

  const origin = (frame) => `${frame.origin.x}, ${frame.origin.y}, ${frame.origin.z}`;

  async function showLandblock(preview, k, id, params) {
    const cellId = ((id & 0xFFFF0000) | 0xFFFF) >>> 0;
    const block = await api(`${containerPath(k)}/landblocks/${hex(cellId, 8)}`, params);
    const canvas = el('canvas', {class: 'heightmap', 'aria-label': 'Heightmap of ' + hex8(cellId)});
    drawHeightmap(canvas, block.height);
    const parts = [
      el('h3', {}, `Landblock ${hex8(block.id)}`),
      el('div', {class: 'landblock'}, canvas, el('div', {},
        keyValueTable([['Has objects', block.has_objects ? 'yes' : 'no'],
                       ['Terrain vertices', block.terrain.length], ['Height vertices', block.height.length]]),
        el('h3', {}, 'Heights (north up)'), heightsTable(block.height))),
    ];
    const info = block.info;
    if (info) {
      parts.push(el('h3', {}, `Landblock info ${hex8(info.id)}`),
        keyValueTable([['Cells', info.num_cells], ['Pack mask', hex(info.pack_mask, 8)],
                       ['Objects', info.objects.length], ['Buildings', info.buildings.length]]));
      if (info.objects.length) {
        parts.push(el('h3', {}, 'Objects'), gridTable(['ID', 'Origin (x, y, z)'],
          info.objects.map((o) => [hex8(o.id), origin(o.frame)])));
      }
      if (info.buildings.length) {
        parts.push(el('h3', {}, 'Buildings'), gridTable(['Model', 'Origin (x, y, z)', 'Leaves', 'Portals'],
          info.buildings.map((b) => [hex8(b.model_id), origin(b.frame), b.num_leaves, b.portals.length])));
      }
      if (info.restrictions) {
        parts.push(el('h3', {}, 'Restrictions'), gridTable(['Key', 'Value'],
          Object.entries(info.restrictions).map(([key, value]) => [hex8(key), hex8(value)])));
      }
    } else {
      parts.push(el('p', {class: 'hint'}, 'No landblock info record.'));
    }
    preview.replaceChildren(...parts);
  }

  // -------------------------------------------------------------- weenies

  const PROPERTY_KINDS = {int: 'Int', int64: 'Int64', bool: 'Bool', float: 'Float', string: 'String',
                          data_id: 'Data ID', instance_id: 'Instance ID'};

  function weenieView(k, weenie, params) {
    const icon = weenie.icon === null ? 'none' : el('span', {},
      el('img', {class: 'icon', alt: '', src: apiUrl(entryPath(k, weenie.icon) + '/native', params),
                 onerror: (event) => event.target.remove()}), ' ',
      el('a', {href: '#', onclick: (event) => { event.preventDefault(); openEntry(k, params.namespace || onlyNamespace(), weenie.icon); }},
         hex8(weenie.icon)));
    const parts = [el('h3', {}, weenie.name === null ? 'Weenie' : weenie.name),
      keyValueTable([['Class ID (WCID)', `${weenie.wcid} (${hex(weenie.wcid, 8)})`], ['Weenie type', weenie.weenie_type],
                     ['Icon', icon]])];
    for (const [kind, label] of Object.entries(PROPERTY_KINDS)) {
      const values = Object.entries(weenie.properties[kind] || {});
      if (!values.length) continue;
      const shown = (value) => (kind === 'data_id' || kind === 'instance_id' ? hex(value, 8) : String(value));
      parts.push(el('h3', {}, `${label} properties`), gridTable(['Key', 'Value'], values.map(([key, value]) => [key, shown(value)])));
    }
    return el('div', {}, parts);
  }

  function weenieFinderView(section, k) {
    const form = $('#weenie-form');
    const result = $('#weenie-result');
    form.onsubmit = async (event) => {
      event.preventDefault();
      const wcid = $('#weenie-wcid').value.trim();
      if (!wcid) return;
      result.replaceChildren(el('p', {class: 'hint'}, 'Scanning the tables…'));
      try {
        const found = await api(`${containerPath(k)}/weenie-find/${encodeURIComponent(wcid)}`);
        const rows = found.hits.map((hit) => [
          hit.namespace || '',
          el('a', {href: '#', onclick: (e) => { e.preventDefault(); openEntry(k, hit.namespace || onlyNamespace(), hit.table); }},
             hex8(hit.table)),
          hit.weenie.name === null ? '' : hit.weenie.name, hit.weenie.weenie_type]);
        result.replaceChildren(el('p', {}, `WCID ${found.wcid}: ${plural(found.hits.length, 'hit', 'hits')} in ${plural(found.tables_scanned, 'table', 'tables')} scanned.`),
          rows.length ? gridTable(['Namespace', 'Table', 'Name', 'Weenie type'], rows) : '');
      } catch (error) {
        result.replaceChildren(errorBox(error));
      }
    };
  }

  // --------------------------------------------------------------- spells

  const SCHOOLS = ['war', 'life', 'item', 'creature', 'void'];

  function spellsTable(document) {
    const ids = Object.keys(document.spells);
    const shown = ids.slice(0, SPELL_ROWS_SHOWN);
    const cell = (value) => (Array.isArray(value) ? value.join(' ') : value);
    const table = gridTable(['ID', ...document.fields],
      shown.map((id) => [id, ...document.fields.map((field) => cell(document.spells[id][field]))]));
    const note = ids.length > shown.length ? `${count(shown.length)} of ${plural(ids.length, 'spell', 'spells')} shown; the JSON holds them all.`
                                            : plural(ids.length, 'spell', 'spells');
    return el('div', {}, el('p', {class: 'hint'}, `Spell table ${hex8(document.fileId)}: ${note}`), table);
  }

  async function showSpellTable(preview, k, params) {
    preview.replaceChildren(spellsTable(await api(containerPath(k) + '/spells', params)));
  }

  function spellsView(section, k) {
    const schools = $('#spell-schools');
    if (!schools.children.length || schools.children.length === 1) {
      schools.append(...SCHOOLS.map((name) => el('label', {}, el('input', {type: 'checkbox', value: name}), ' ', name)));
    }
    const request = () => ({
      schools: [...schools.querySelectorAll('input:checked')].map((box) => box.value).join(','),
      preset: $('#spell-preset').value,
      categories: $('#spell-categories').value.replace(/\s+/g, ''),
      namespace: isArchive() && facets.namespaces.some((n) => n.namespace === 'eor/portal') && facets.namespaces.length > 1 ? 'eor/portal' : undefined,
    });
    const show = async () => {
      const params = request();
      $('#spell-download').href = apiUrl(containerPath(k) + '/spells', params);
      const result = $('#spell-result');
      result.replaceChildren(el('p', {class: 'hint'}, 'Loading…'));
      try {
        result.replaceChildren(spellsTable(await api(containerPath(k) + '/spells', params)));
      } catch (error) {
        result.replaceChildren(errorBox(error));
      }
    };
    $('#spell-form').onsubmit = (event) => { event.preventDefault(); show(); };
    show();
  }

  // ------------------------------------------------------------------ map

  // The world's grid of height vertices (255 landblocks of 8 steps, and the
  // last vertex): map.png shows grid row 2040 at the top, one pixel a vertex.
  const MAP_SIDE = 2041;

  // Which namespace the map draws: none for a DAT or an archive of one,
  // else the cell namespace when the archive holds it.
  function mapNamespaces() {
    if (!isArchive() || facets.namespaces.length < 2) return [];
    const labels = facets.namespaces.map((n) => n.namespace);
    return labels.includes('eor/cell') ? ['eor/cell', ...labels.filter((l) => l !== 'eor/cell')] : labels;
  }

  // The landblock under a point of the image: column 8x + c, row 8y + r.
  function landblockAt(image, event) {
    const rect = image.getBoundingClientRect();
    const column = Math.floor((event.clientX - rect.left) * image.naturalWidth / rect.width);
    const row = MAP_SIDE - 1 - Math.floor((event.clientY - rect.top) * image.naturalHeight / rect.height);
    if (column < 0 || row < 0 || column >= MAP_SIDE || row >= MAP_SIDE) return null;
    const x = Math.min(255, Math.floor(column / 8));
    const y = Math.min(255, Math.floor(row / 8));
    return {x, y, id: ((x << 24) | (y << 16) | 0xFFFF) >>> 0};
  }

  // Scrolls the map to the middle of the cell landblocks: between the
  // first and the last (ids ascend by x, then y).
  async function scrollToLand(k, ns, zoom) {
    const query = {namespace: ns || undefined, q: 'FFFF', limit: 1};
    const first = await api(containerPath(k) + '/entries', query);
    if (!first.total) return;
    const last = await api(containerPath(k) + '/entries', {...query, offset: first.total - 1});
    const ids = [first.entries[0].id, last.entries[0].id].map((id) => id >>> 0);
    const column = 8 * (((ids[0] >>> 24) + (ids[1] >>> 24)) / 2) + 4;
    const row = 8 * ((((ids[0] >>> 16) & 0xFF) + ((ids[1] >>> 16) & 0xFF)) / 2) + 4;
    const frame = $('#map-frame');
    frame.scrollLeft = column * zoom - frame.clientWidth / 2;
    frame.scrollTop = (MAP_SIDE - 1 - row) * zoom - frame.clientHeight / 2;
  }

  function mapView(section, k) {
    const nsSelect = $('#map-namespace');
    const namespaces = mapNamespaces();
    const chosen = namespaces.includes(nsSelect.value) ? nsSelect.value : namespaces[0];
    nsSelect.replaceChildren(...(namespaces.length ? namespaces : ['—']).map((label) => el('option', {value: label}, label)));
    nsSelect.value = chosen || '—';
    nsSelect.disabled = namespaces.length < 2;
    const image = $('#map-image');
    const where = $('#map-where');
    const ns = () => (namespaces.length ? nsSelect.value : null);
    const zoom = () => Number($('#map-zoom').value);
    const url = () => apiUrl(containerPath(k) + '/map.png', {style: $('#map-style').value, namespace: ns() || undefined});
    const show = () => {
      $('#map-download').href = url();
      $('#map-error').replaceChildren();
      $('#map-frame').hidden = false;
      if (image.getAttribute('src') === url()) return;
      image.removeAttribute('style');
      where.textContent = 'Drawing the map…';
      image.src = url();
    };
    image.onload = () => {
      image.style.width = image.naturalWidth * zoom() + 'px';
      where.textContent = 'Click a landblock to open it.';
      scrollToLand(k, ns(), zoom()).catch(() => {});
    };
    // The image's answer is then the error document: fetched for its words.
    image.onerror = () => {
      where.textContent = '';
      $('#map-frame').hidden = true;
      api(url()).catch((error) => $('#map-error').replaceChildren(errorBox(error)));
    };
    image.onmousemove = (event) => {
      const block = landblockAt(image, event);
      if (block) where.textContent = `Landblock ${hex8(block.id)} (x ${block.x}, y ${block.y})`;
    };
    image.onclick = async (event) => {
      const block = landblockAt(image, event);
      if (!block) return;
      try {
        await api(entryPath(k, block.id), {namespace: ns() || undefined});
      } catch (error) {
        where.textContent = error.status === 404 ? `No landblock ${hex8(block.id)} here.` : error.message;
        return;
      }
      openEntry(k, ns() || onlyNamespace(), block.id);
    };
    nsSelect.onchange = show;
    $('#map-style').onchange = show;
    $('#map-zoom').onchange = () => {
      const frame = $('#map-frame');
      const before = image.getBoundingClientRect().width || 1;
      const middle = [(frame.scrollLeft + frame.clientWidth / 2) / before, (frame.scrollTop + frame.clientHeight / 2) / before];
      if (!image.naturalWidth) return;
      image.style.width = image.naturalWidth * zoom() + 'px';
      const after = image.getBoundingClientRect().width;
      frame.scrollLeft = middle[0] * after - frame.clientWidth / 2;
      frame.scrollTop = middle[1] * after - frame.clientHeight / 2;
    };
    show();
  }

  // ------------------------------------------------------ container facts

  async function metaView(section, k) {
    const result = $('#meta-result');
    try {
      const meta = await api(containerPath(k) + '/meta');
      const rows = Object.entries(meta).filter(([, value]) => typeof value !== 'object' || value === null)
        .map(([name, value]) => [name, value === null ? '—' : String(value)]);
      const parts = [el('h3', {}, containers[k].path), keyValueTable(rows)];
      if (meta.namespaces) {
        parts.push(el('h3', {}, 'Namespaces'), gridTable(['Namespace', 'Entries'],
          Object.entries(meta.namespaces).map(([label, n]) => [label, count(n)])));
      }
      parts.push(el('h3', {}, 'Types'), gridTable(['Type', 'Code', 'Entries'],
        facets.types.map((t) => [t.type_label, hex(t.type), count(t.count)])));
      result.replaceChildren(...parts);
    } catch (error) {
      result.replaceChildren(errorBox(error));
    }
  }

  // ------------------------------------------------------------------ start

  const table = new EntryTable();

  function debounce(action, delay) {
    let timer = 0;
    return (...args) => { clearTimeout(timer); timer = setTimeout(() => action(...args), delay); };
  }

  function filtersChanged() {
    state.ns = $('#filter-namespace').value;
    state.type = $('#filter-type').value;
    state.q = $('#filter-text').value.trim();
    table.selectedRow = undefined;
    writeAddress();
    table.reset();
  }

  // A link pasted or edited in the address bar.
  async function followAddress() {
    const before = {container: state.container, ns: state.ns, type: state.type, q: state.q};
    readAddress();
    const entry = state.entry;
    if (state.container !== before.container) {
      await useContainer(state.container, true);
    } else {
      if (state.ns !== before.ns || state.type !== before.type || state.q !== before.q) {
        fillFilters();
        table.reset();
      }
      if (entry) openEntry(state.container, entry.ns, entry.id, {keepView: true});
    }
    showView(state.view);
  }

  async function start() {
    for (const section of document.querySelectorAll('#views > .view')) {
      const id = section.id.slice('view-'.length);
      const onShow = {entries: null, map: mapView, spells: spellsView, weenies: weenieFinderView, meta: metaView}[id];
      registerView(id, section.dataset.label, onShow);
    }
    $('#container').addEventListener('change', async (event) => {
      await useContainer(Number(event.target.value), false);
      showView(state.view);
    });
    $('#filter-namespace').addEventListener('change', filtersChanged);
    $('#filter-type').addEventListener('change', filtersChanged);
    $('#filter-text').addEventListener('input', debounce(filtersChanged, 200));
    window.addEventListener('hashchange', followAddress);
    readAddress();
    try {
      await loadContainers();
    } catch (error) {
      $('#details').replaceChildren(errorBox(error));
      return;
    }
    $('#status').textContent = `${plural(containers.length, 'container', 'containers')} · read-only`;
    const view = state.view;
    await useContainer(state.container, true);
    showView(view);
  }

  window.DatViewer = {registerView, showView, openEntry, api, apiUrl, state};
  start();
})();
