// SPDX-License-Identifier: MIT
// The code's tree as SVG: a radial dendrogram, the root in the middle, one
// slot on the circle for each leaf or folded branch, each level of the
// tree one ring further out; the '0' child before the '1' child, clockwise.
// A leaf's dot stands at its depth, its label on the outer ring, so that
// the labels never overlap.
// First drawn whole, or, for a tree too dense for that, close enough to
// read its labels. Zoom with the wheel or + and −, pan by dragging, fold a
// branch by pressing it; with a node focused the arrow keys move through
// the tree.
'use strict';

const HuffTree = (() => {
  const NS = 'http://www.w3.org/2000/svg';
  let box = null;
  let svg = null;
  let view = null;
  let root = null;
  let hooks = null;
  let counts = null;
  let marked = -1;
  let leafOf = new Map();
  let focusNode = null;
  let k = 1;
  let tx = 0;
  let ty = 0;
  let extent = 1;
  let outer = 0;
  // The labels' font size in the drawing (style.css), and the least size
  // they are shown at when the tree is first drawn.
  const LABEL = 11;
  const LEAST = 10;

  function build(codes) {
    const r = { depth: 0, code: '', children: null, value: -1, parent: null, folded: false };
    for (let v = 0; v < 256; v++) {
      const code = codes[v];
      if (code === null) continue;
      let n = r;
      for (const bit of code) {
        if (!n.children) n.children = [null, null];
        const b = bit === '1' ? 1 : 0;
        if (!n.children[b]) {
          n.children[b] = { depth: n.depth + 1, code: n.code + bit, children: null, value: -1, parent: n, folded: false };
        }
        n = n.children[b];
      }
      n.value = v;
    }
    count(r);
    return r;
  }

  function count(n) {
    if (!n.children) {
      n.leaves = n.value >= 0 ? 1 : 0;
      n.weight = n.value >= 0 && counts ? counts[n.value] : 0;
      return;
    }
    n.leaves = 0;
    n.weight = 0;
    for (const c of n.children) {
      if (!c) continue;
      count(c);
      n.leaves += c.leaves;
      n.weight += c.weight;
    }
  }

  const kids = (n) => (n.children && !n.folded ? n.children.filter(Boolean) : []);

  // Slots for the visible leaves and folded branches, in code order; a
  // branch stands at the middle of its children's angles.
  function layout() {
    const order = [];
    let slots = 0;
    let depth = 0;
    (function walk(n) {
      order.push(n);
      const c = kids(n);
      if (c.length === 0) {
        n.slot = slots++;
        depth = Math.max(depth, n.depth);
        return;
      }
      c.forEach(walk);
    })(root);
    const ring = Math.max(160, (slots * 15) / (2 * Math.PI));
    const step = depth > 0 ? Math.max(ring / depth, 6) : 0;
    outer = depth * step + 10;
    extent = outer + 60;
    for (let i = order.length - 1; i >= 0; i--) {
      const n = order[i];
      const c = kids(n);
      n.angle = c.length === 0 ? ((n.slot + 0.5) / Math.max(slots, 1)) * 2 * Math.PI - Math.PI / 2
        : (c[0].angle + c[c.length - 1].angle) / 2;
      n.r = n.depth * step;
      n.x = n.r * Math.cos(n.angle);
      n.y = n.r * Math.sin(n.angle);
    }
    return order;
  }

  function el(name, attrs, parent) {
    const e = document.createElementNS(NS, name);
    for (const [a, v] of Object.entries(attrs)) e.setAttribute(a, v);
    if (parent) parent.append(e);
    return e;
  }

  function label(v) {
    const named = { 9: '\\t', 10: '\\n', 13: '\\r', 32: '␠' };
    if (named[v]) return named[v];
    if (v > 32 && v < 127) return String.fromCharCode(v);
    return v.toString(16).toUpperCase().padStart(2, '0');
  }

  function describe(n) {
    const code = n.code === '' ? 'the empty code' : n.code;
    if (n.value >= 0 && !n.children) {
      return `leaf ${n.value.toString(16).toUpperCase().padStart(2, '0')} (${label(n.value)}), code ${code}`;
    }
    return `branch ${code}, ${n.leaves} leaves${n.folded ? ', folded' : ''}`;
  }

  function draw() {
    const order = layout();
    view.replaceChildren();
    leafOf = new Map();
    const links = el('g', { class: 'links' }, view);
    const nodes = el('g', { class: 'nodes' }, view);
    for (const n of order) {
      if (n.parent) {
        const p = n.parent;
        const sweep = p.angle > n.angle ? 1 : 0;
        const ex = p.r * Math.cos(n.angle);
        const ey = p.r * Math.sin(n.angle);
        n.link = el('path', {
          d: `M${n.x.toFixed(1)},${n.y.toFixed(1)}L${ex.toFixed(1)},${ey.toFixed(1)}` +
            `A${p.r.toFixed(1)},${p.r.toFixed(1)} 0 0 ${sweep} ${p.x.toFixed(1)},${p.y.toFixed(1)}`,
          class: n.code.endsWith('1') ? 'link one' : 'link zero',
        }, links);
      }
      const leaf = !n.children;
      const g = el('g', {
        class: leaf ? 'node leaf' : n.folded ? 'node branch folded' : 'node branch',
        transform: `translate(${n.x.toFixed(1)},${n.y.toFixed(1)})`,
        tabindex: '-1',
        role: 'treeitem',
        'aria-label': describe(n),
      }, nodes);
      if (!leaf) g.setAttribute('aria-expanded', n.folded ? 'false' : 'true');
      n.el = g;
      g.huffNode = n;
      el('circle', { r: leaf ? 4 : n.folded ? 6 : 2.5 }, g);
      if (leaf && n.value >= 0) {
        leafOf.set(n.value, n);
        const deg = (n.angle * 180) / Math.PI;
        const flip = deg > 90 && deg < 270;
        const reach = outer - n.r;
        if (reach > 8) el('line', { x1: 5, y1: 0, x2: reach, y2: 0, transform: `rotate(${deg})`, class: 'leader' }, g);
        const t = el('text', {
          transform: `rotate(${flip ? deg - 180 : deg}) translate(${flip ? -reach - 4 : reach + 4},0)`,
          class: flip ? 'end' : 'start',
          dy: '0.32em',
        }, g);
        t.textContent = label(n.value);
      } else if (n.folded) {
        const deg = (n.angle * 180) / Math.PI;
        const flip = deg > 90 && deg < 270;
        const t = el('text', {
          transform: `rotate(${flip ? deg - 180 : deg}) translate(${flip ? -10 : 10},0)`,
          class: flip ? 'end fold' : 'start fold',
          dy: '0.32em',
        }, g);
        t.textContent = `+${n.leaves}`;
      }
      const title = el('title', {}, g);
      title.textContent = describe(n);
    }
    if (!focusNode || !focusNode.el || !focusNode.el.isConnected) focusNode = root;
    focusNode.el.setAttribute('tabindex', '0');
    if (marked >= 0) mark(marked);
  }

  function apply() {
    view.setAttribute('transform', `translate(${tx.toFixed(1)},${ty.toFixed(1)}) scale(${k.toFixed(4)})`);
  }

  function fit() {
    if (!svg) return;
    const w = box.clientWidth || 600;
    const h = box.clientHeight || 600;
    k = Math.min(w, h) / (2 * extent);
    tx = w / 2;
    ty = h / 2;
    apply();
  }

  // The first view: the whole tree when its labels are readable so, else
  // as close as makes them LEAST pixels, the top of the circle in sight.
  function home() {
    fit();
    const least = LEAST / LABEL;
    if (k >= least) return;
    k = least;
    ty = extent * k;
    apply();
  }

  function zoom(f, cx, cy) {
    if (!svg) return;
    const x = cx ?? box.clientWidth / 2;
    const y = cy ?? box.clientHeight / 2;
    const nk = Math.min(Math.max(k * f, 0.02), 40);
    tx = x - ((x - tx) * nk) / k;
    ty = y - ((y - ty) * nk) / k;
    k = nk;
    apply();
  }

  // Keeps a node in sight: pans when it is outside the box.
  function reveal(n) {
    const x = tx + n.x * k;
    const y = ty + n.y * k;
    const w = box.clientWidth;
    const h = box.clientHeight;
    if (x < 20 || y < 20 || x > w - 20 || y > h - 20) {
      tx += w / 2 - x;
      ty += h / 2 - y;
      apply();
    }
  }

  function setFocus(n) {
    if (!n) return;
    if (focusNode && focusNode.el) focusNode.el.setAttribute('tabindex', '-1');
    focusNode = n;
    n.el.setAttribute('tabindex', '0');
    n.el.focus({ preventScroll: true });
    reveal(n);
    if (!n.children && n.value >= 0) hooks.hover(n.value);
  }

  function toggle(n) {
    if (!n.children) return;
    n.folded = !n.folded;
    focusNode = n;
    draw();
    n.el.focus({ preventScroll: true });
  }

  function visibleOrder() {
    const out = [];
    (function walk(n) {
      out.push(n);
      kids(n).forEach(walk);
    })(root);
    return out;
  }

  function onKey(e) {
    const g = e.target.closest('.node');
    const n = g ? g.huffNode : null;
    if (e.key === '+' || e.key === '=') zoom(1.5);
    else if (e.key === '-' || e.key === '_') zoom(1 / 1.5);
    else if (e.key === '0') fit();
    else if (!n) return;
    else if (e.key === 'ArrowLeft') setFocus(n.parent);
    else if (e.key === 'ArrowRight') setFocus(kids(n)[0]);
    else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const order = visibleOrder();
      const i = order.indexOf(n) + (e.key === 'ArrowUp' ? -1 : 1);
      setFocus(order[i]);
    } else if (e.key === 'Enter' || e.key === ' ') {
      if (n.children) toggle(n);
      else if (n.value >= 0) hooks.select(n.value);
    } else return;
    e.preventDefault();
  }

  function mark(v) {
    marked = v;
    if (!view) return;
    for (const e of view.querySelectorAll('.on')) e.classList.remove('on');
    let n = leafOf.get(v);
    if (!n) {
      // Inside a folded branch: mark the branch.
      n = root;
      const code = current(v);
      if (code === null) return;
      while (n.children && !n.folded) n = n.children[code[n.depth] === '1' ? 1 : 0];
    }
    n.el.classList.add('on');
    for (let m = n; m.parent; m = m.parent) m.link.classList.add('on');
  }

  let codesNow = null;
  const current = (v) => (codesNow ? codesNow[v] : null);

  function show(container, codes, theCounts, theHooks) {
    box = container;
    hooks = theHooks;
    counts = theCounts;
    codesNow = codes;
    marked = -1;
    focusNode = null;
    box.replaceChildren();
    if (!codes.some((c) => c !== null)) {
      svg = null;
      box.textContent = 'No tree: the file is empty.';
      return;
    }
    root = build(codes);
    svg = el('svg', { role: 'tree', 'aria-label': 'The code tree', class: 'tree-svg' }, box);
    view = el('g', {}, svg);
    draw();
    home();
    svg.addEventListener('keydown', onKey);
    svg.addEventListener('click', (e) => {
      if (moved) return;
      const g = e.target.closest('.node');
      if (!g) return;
      const n = g.huffNode;
      if (n.children) toggle(n);
      else if (n.value >= 0) {
        setFocus(n);
        hooks.select(n.value);
      }
    });
    svg.addEventListener('mouseover', (e) => {
      const g = e.target.closest('.leaf');
      if (g && g.huffNode.value >= 0) {
        hooks.hover(g.huffNode.value);
        mark(g.huffNode.value);
      }
    });
    svg.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = svg.getBoundingClientRect();
      zoom(e.deltaY < 0 ? 1.2 : 1 / 1.2, e.clientX - r.left, e.clientY - r.top);
    }, { passive: false });
    let drag = null;
    let moved = false;
    svg.addEventListener('pointerdown', (e) => {
      drag = { x: e.clientX, y: e.clientY, tx, ty };
      moved = false;
    });
    svg.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (!moved && Math.abs(dx) + Math.abs(dy) < 4) return;
      if (!moved) svg.setPointerCapture(e.pointerId);
      moved = true;
      tx = drag.tx + dx;
      ty = drag.ty + dy;
      apply();
    });
    const end = () => {
      drag = null;
    };
    svg.addEventListener('pointerup', end);
    svg.addEventListener('pointercancel', end);
  }

  function expandAll() {
    if (!root) return;
    (function walk(n) {
      n.folded = false;
      if (n.children) n.children.filter(Boolean).forEach(walk);
    })(root);
    draw();
  }

  return { show, mark, zoom, fit, expandAll };
})();
