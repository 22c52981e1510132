// The sortable table page in the browser: paging, sorting, moving, resizing, hiding and
// wrapping columns, number display and links, the five client exports and the decision
// column. All rows live in the page's JSON block; only the current page is drawn.
// The layout (page size, order, widths, hidden columns, wrap) persists in local storage
// per page path and title; sort order and decision marks last until the page reloads.
(function () {
  'use strict';
  var config = QUORVIA_TABLE;
  var TITLE = config.title;
  var ACTION = config.action;
  var K = config.reserved;
  var PAGE_SIZES = [50, 100, 200, 500, 1000];
  var MIN_WIDTH = 54;

  var table = document.getElementById('data-table');
  var headRow = table.tHead.rows[0];
  var tbody = table.tBodies[0];
  var menu = document.getElementById('header-menu');
  var rows = JSON.parse(document.getElementById('table-data').textContent);

  var page = 1;
  var pageSize = 200;
  var sortState = { key: null, direction: null };
  var suppressClick = false;
  var widths = {};
  var dragKey = null;

  // --- storage ---
  var storagePrefix = 'quorvia-table:' + location.pathname + ':' + TITLE;
  var STORE = {
    pageSize: storagePrefix + ':page-size',
    order: storagePrefix + ':order',
    widths: storagePrefix + ':widths',
    hidden: storagePrefix + ':hidden',
    wrap: storagePrefix + ':wrap'
  };
  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused: layout stays for this visit */ }
  }
  function storageRemove(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* nothing stored */ }
  }
  // A stored JSON value of the expected shape, else nothing (an unreadable value is removed).
  function storedJson(key, isValid) {
    var raw = storageGet(key);
    if (raw === null) return null;
    try {
      var value = JSON.parse(raw);
      if (isValid(value)) return value;
    } catch (e) { /* fall through */ }
    storageRemove(key);
    return null;
  }

  // --- headings ---
  function headings() { return Array.prototype.slice.call(headRow.cells); }
  function visibleHeadings() { return headings().filter(function (th) { return !th.hidden; }); }
  function keyOf(th) { return th.getAttribute('data-key'); }
  function labelOf(th) { return th.getAttribute('data-label'); }
  function isDecision(th) { return th.getAttribute('data-decision') === '1'; }
  function isNumeric(th) { return th.getAttribute('data-numeric') === '1'; }
  function headingByKey(key) {
    var all = headings();
    for (var i = 0; i < all.length; i++) if (keyOf(all[i]) === key) return all[i];
    return null;
  }
  function storeOrder() { storageSet(STORE.order, JSON.stringify(headings().map(keyOf))); }
  function storeHidden() {
    storageSet(STORE.hidden, JSON.stringify(headings().filter(function (th) { return th.hidden; }).map(keyOf)));
  }
  function storeWidths() { storageSet(STORE.widths, JSON.stringify(widths)); }

  function applyWidth(key) {
    var th = headingByKey(key);
    if (!th) return;
    var width = widths[key];
    var value = width ? width + 'px' : '';
    th.style.width = value;
    th.style.minWidth = value;
    th.style.maxWidth = value;
    var index = visibleHeadings().indexOf(th);
    if (index < 0) return;
    for (var r = 0; r < tbody.rows.length; r++) {
      var cell = tbody.rows[r].cells[index];
      if (cell && cell.firstChild && cell.firstChild.classList && cell.firstChild.classList.contains('cell')) {
        sizeCell(cell.firstChild, width);
      }
    }
  }
  function sizeCell(div, width) {
    // The cell padding (2 x 7 px) and border sit outside the inner box.
    var inner = width ? Math.max(width - 15, 10) + 'px' : '';
    div.style.width = inner;
    div.style.maxWidth = inner;
  }

  // --- formats ---
  function groupDe(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.'); }
  var NUMBER_PATTERN = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
  var germanNumber = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 3, useGrouping: true });
  function numericDisplay(text) {
    var trimmed = text.trim();
    if (!NUMBER_PATTERN.test(trimmed)) return text;
    var value = Number(trimmed);
    if (!isFinite(value) || Math.abs(value) < 1000000) return text;
    return germanNumber.format(value);
  }
  // Text with every http(s) address turned into a link opened in a new tab without its
  // opener; closing punctuation right after an address stays plain text.
  function appendLinkedText(parent, text) {
    var pattern = /https?:\/\/\S+/gi;
    var last = 0;
    var match;
    while ((match = pattern.exec(text)) !== null) {
      var address = match[0];
      var trailing = '';
      while (address.length && ').,;:'.indexOf(address.charAt(address.length - 1)) >= 0) {
        trailing = address.charAt(address.length - 1) + trailing;
        address = address.slice(0, -1);
      }
      if (match.index > last) parent.appendChild(document.createTextNode(text.slice(last, match.index)));
      if (/^https?:\/\/./i.test(address)) {
        var link = document.createElement('a');
        link.href = address;
        link.target = '_blank';
        link.rel = 'noopener noreferrer';
        link.textContent = address;
        parent.appendChild(link);
      } else {
        parent.appendChild(document.createTextNode(address));
      }
      if (trailing) parent.appendChild(document.createTextNode(trailing));
      last = match.index + match[0].length;
    }
    if (last < text.length) parent.appendChild(document.createTextNode(text.slice(last)));
  }
  // A row address opens only as http(s), file: or an address relative to the page; the
  // browser's own parsing decides, so "java\tscript:" cannot slip through.
  function safeRowUrl(value) {
    if (!value) return null;
    try {
      var url = new URL(value, location.href);
      if (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'file:') return url.href;
    } catch (e) { /* not an address */ }
    return null;
  }
  function cellValue(row, key) {
    var value = row[key];
    return value == null ? '' : String(value);
  }

  // --- paging and drawing ---
  function pageCount() { return Math.max(1, Math.ceil(rows.length / pageSize)); }
  function draw() {
    var pages = pageCount();
    page = Math.min(Math.max(page, 1), pages);
    var start = (page - 1) * pageSize;
    var end = Math.min(start + pageSize, rows.length);
    var columns = visibleHeadings();
    var fragment = document.createDocumentFragment();
    if (end <= start) {
      var emptyRow = document.createElement('tr');
      var emptyCell = document.createElement('td');
      emptyCell.colSpan = Math.max(columns.length, 1);
      emptyCell.className = 'empty';
      emptyCell.textContent = 'Keine Einträge.';
      emptyRow.appendChild(emptyCell);
      fragment.appendChild(emptyRow);
    }
    for (var i = start; i < end; i++) fragment.appendChild(drawRow(rows[i], columns));
    tbody.textContent = '';
    tbody.appendChild(fragment);
    document.getElementById('page-first').disabled = page <= 1;
    document.getElementById('page-prev').disabled = page <= 1;
    document.getElementById('page-next').disabled = page >= pages;
    document.getElementById('page-last').disabled = page >= pages;
    var first = rows.length ? start + 1 : 0;
    document.getElementById('page-info').textContent =
      groupDe(first) + '–' + groupDe(end) + ' von ' + groupDe(rows.length) + ' · Seite ' + page + ' von ' + pages;
  }
  function drawRow(row, columns) {
    var tr = document.createElement('tr');
    if (row[K.changed]) tr.className = 'changed';
    var target = safeRowUrl(row[K.url]);
    if (target) {
      tr.classList.add('has-url');
      tr.title = 'Doppelklick öffnet den zugehörigen lokalen Inhalt.';
      tr.addEventListener('dblclick', function () { window.location.href = target; });
    }
    var titles = row[K.titles] || {};
    for (var c = 0; c < columns.length; c++) {
      var th = columns[c];
      var key = keyOf(th);
      var td = document.createElement('td');
      if (isDecision(th)) {
        drawDecision(td, row);
      } else {
        var div = document.createElement('div');
        div.className = 'cell';
        var text = cellValue(row, key);
        if (isNumeric(th)) {
          td.className = 'numeric';
          text = numericDisplay(text);
        }
        appendLinkedText(div, text);
        if (widths[key]) sizeCell(div, widths[key]);
        td.appendChild(div);
        if (Object.prototype.hasOwnProperty.call(titles, key) && titles[key]) td.title = titles[key];
      }
      tr.appendChild(td);
    }
    return tr;
  }

  // --- decision column ---
  function decisionEnabled(row) {
    if (!ACTION.enabled_field) return true;
    var value = cellValue(row, ACTION.enabled_field).toLowerCase();
    return value === '1' || value === 'true' || value === 'ja' || value === 'yes';
  }
  function decisionText(row) {
    return ACTION.decision_field ? cellValue(row, ACTION.decision_field) : (ACTION.decision || '');
  }
  function drawDecision(td, row) {
    var label = document.createElement('label');
    var box = document.createElement('input');
    box.type = 'checkbox';
    box.title = ACTION.title;
    box.setAttribute('data-word', ACTION.row_key ? cellValue(row, ACTION.row_key) : '');
    box.setAttribute('data-decision', decisionText(row));
    var enabled = decisionEnabled(row);
    box.disabled = !enabled || !!row[K.locked];
    box.checked = !!row[K.locked];
    label.title = ACTION.title;
    label.appendChild(box);
    label.appendChild(document.createTextNode(' ' + ACTION.label));
    var status = document.createElement('div');
    status.className = 'decision-status';
    if (row[K.status]) status.textContent = row[K.status];
    else if (!enabled) status.textContent = 'Nicht der aktuelle Stand.';
    box.addEventListener('change', function () {
      if (box.checked) saveDecision(row, box, status);
    });
    td.appendChild(label);
    td.appendChild(status);
  }
  function saveDecision(row, box, status) {
    box.disabled = true;
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    status.textContent = 'Wird dauerhaft gespeichert … ';
    var cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Abbrechen';
    cancel.title = 'Die noch laufende Anfrage abbrechen; eine bereits abgeschlossene Speicherung bleibt erhalten.';
    cancel.addEventListener('click', function () { if (controller) controller.abort(); });
    status.appendChild(cancel);

    function fail(message) {
      box.checked = false;
      box.disabled = false;
      status.textContent = 'Nicht gespeichert.';
      window.alert(message);
    }
    if (location.protocol === 'file:') {
      fail('Diese Änderung muss über den internen Berichtserver geöffnet werden.');
      return;
    }
    if (!ACTION.endpoint) {
      fail('Speichern fehlgeschlagen.');
      return;
    }
    var payload = { word: ACTION.row_key ? cellValue(row, ACTION.row_key) : '', decision: decisionText(row) };
    var fields = ACTION.payload_fields || [];
    for (var i = 0; i < fields.length; i++) payload[fields[i][0]] = cellValue(row, fields[i][1]);
    var options = {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload)
    };
    if (controller) options.signal = controller.signal;
    fetch(ACTION.endpoint, options)
      .then(function (response) {
        return response.text().then(function (body) {
          var data = null;
          try { data = JSON.parse(body); } catch (e) { data = null; }
          var isRecord = data !== null && typeof data === 'object' && !Array.isArray(data);
          if (!response.ok || !isRecord || data.ok !== true) {
            var message = isRecord && typeof data.error === 'string' && data.error ? data.error : 'Speichern fehlgeschlagen.';
            throw new Error(message);
          }
          return data;
        });
      })
      .then(function (data) {
        var queued = Number(data.queued_documents);
        if (!isFinite(queued)) queued = 0;
        row[K.changed] = '1';
        row[K.locked] = '1';
        row[K.status] = 'Geändert. ' + queued + ' PDF(s) werden im Hintergrund aktualisiert.';
        var tr = box.closest('tr');
        if (tr) tr.classList.add('changed');
        box.checked = true;
        box.disabled = true;
        status.textContent = row[K.status];
      })
      .catch(function (error) {
        if (error && error.name === 'AbortError') {
          box.checked = false;
          box.disabled = false;
          status.textContent = 'Speichern abgebrochen.';
          return;
        }
        fail(error && error.message ? error.message : 'Speichern fehlgeschlagen.');
      });
  }

  // --- sorting ---
  function markSorted() {
    headings().forEach(function (th) {
      th.classList.remove('sorted-asc', 'sorted-desc');
      if (sortState.key !== null && keyOf(th) === sortState.key && !isDecision(th)) {
        th.classList.add(sortState.direction === 'desc' ? 'sorted-desc' : 'sorted-asc');
      }
    });
  }
  function sortBy(key) {
    var direction = QuorviaSort.nextDirection(sortState, key, 'asc');
    rows = QuorviaSort.sortItems(rows, function (row) { return cellValue(row, key); }, direction, 'base');
    sortState = { key: key, direction: direction };
    markSorted();
    page = 1;
    draw();
  }

  // --- moving and resizing ---
  function attachHeading(th) {
    var handle = th.querySelector('.drag-handle');
    var grip = document.createElement('span');
    grip.className = 'resize-grip';
    grip.title = 'Spaltenbreite mit der Maus ändern';
    th.appendChild(grip);

    th.addEventListener('click', function (event) {
      if (suppressClick || isDecision(th)) return;
      if (event.target.closest('.drag-handle') || event.target.closest('.resize-grip')) return;
      sortBy(keyOf(th));
    });
    handle.addEventListener('click', function (event) {
      event.preventDefault();
      event.stopPropagation();
    });
    handle.addEventListener('dragstart', function (event) {
      dragKey = keyOf(th);
      th.classList.add('dragging');
      if (event.dataTransfer) {
        event.dataTransfer.effectAllowed = 'move';
        try { event.dataTransfer.setData('text/plain', dragKey); } catch (e) { /* some browsers refuse */ }
      }
    });
    handle.addEventListener('dragend', endDrag);
    th.addEventListener('dragover', function (event) {
      if (dragKey === null || keyOf(th) === dragKey) return;
      event.preventDefault();
      headings().forEach(function (other) { if (other !== th) other.classList.remove('drop-target'); });
      th.classList.add('drop-target');
    });
    th.addEventListener('dragleave', function () { th.classList.remove('drop-target'); });
    th.addEventListener('drop', function (event) {
      event.preventDefault();
      var dragged = dragKey === null ? null : headingByKey(dragKey);
      if (dragged && dragged !== th) {
        var all = headings();
        if (all.indexOf(dragged) < all.indexOf(th)) headRow.insertBefore(dragged, th.nextSibling);
        else headRow.insertBefore(dragged, th);
        storeOrder();
        draw();
      }
      endDrag();
    });

    grip.addEventListener('pointerdown', function (event) {
      event.preventDefault();
      event.stopPropagation();
      var key = keyOf(th);
      var startX = event.clientX;
      var startWidth = th.getBoundingClientRect().width;
      if (grip.setPointerCapture) {
        try { grip.setPointerCapture(event.pointerId); } catch (e) { /* capture is a nicety */ }
      }
      function move(moveEvent) {
        widths[key] = Math.max(MIN_WIDTH, startWidth + moveEvent.clientX - startX);
        applyWidth(key);
      }
      function up(upEvent) {
        grip.removeEventListener('pointermove', move);
        grip.removeEventListener('pointerup', up);
        grip.removeEventListener('pointercancel', up);
        move(upEvent);
        widths[key] = Math.round(widths[key]);
        applyWidth(key);
        storeWidths();
        holdClicks();
      }
      grip.addEventListener('pointermove', move);
      grip.addEventListener('pointerup', up);
      grip.addEventListener('pointercancel', up);
    });
    grip.addEventListener('click', function (event) { event.stopPropagation(); });
  }
  function endDrag() {
    headings().forEach(function (th) { th.classList.remove('dragging', 'drop-target'); });
    if (dragKey !== null) holdClicks();
    dragKey = null;
  }
  // The click that ends a drag or resize must not sort.
  function holdClicks() {
    suppressClick = true;
    window.setTimeout(function () { suppressClick = false; }, 0);
  }

  // --- header menu ---
  function closeMenu() { menu.hidden = true; }
  function openMenu(x, y) {
    var list = menu.querySelector('.menu-columns');
    list.textContent = '';
    headings().forEach(function (th) {
      var label = document.createElement('label');
      label.title = 'Haken entfernen, um diese Spalte auszublenden; die Auswahl wird im Browser gespeichert.';
      var box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = !th.hidden;
      box.setAttribute('data-key', keyOf(th));
      box.addEventListener('change', function () {
        if (!box.checked && visibleHeadings().length <= 1 && !th.hidden) {
          box.checked = true;
          return;
        }
        th.hidden = !box.checked;
        storeHidden();
        draw();
        Object.keys(widths).forEach(applyWidth);
      });
      label.appendChild(box);
      label.appendChild(document.createTextNode(' ' + labelOf(th)));
      list.appendChild(label);
    });
    document.getElementById('menu-wrap').checked = document.body.classList.contains('wrap-cells');
    var left = Math.max(0, Math.min(x, window.innerWidth - 270));
    var top = Math.max(4, Math.min(y, window.innerHeight - 430));
    menu.style.left = left + 'px';
    menu.style.top = top + 'px';
    menu.hidden = false;
  }
  function fitColumns() {
    var visible = visibleHeadings();
    var area = table.parentNode.clientWidth || document.documentElement.clientWidth;
    var each = Math.max(80, Math.floor(area / Math.max(visible.length, 1)));
    visible.forEach(function (th) {
      widths[keyOf(th)] = each;
      applyWidth(keyOf(th));
    });
    storeWidths();
    closeMenu();
  }

  // --- wrapping and reset ---
  function setWrap(on) {
    document.body.classList.toggle('wrap-cells', on);
    document.getElementById('wrap-toggle').checked = on;
    document.getElementById('menu-wrap').checked = on;
    storageSet(STORE.wrap, on ? '1' : '0');
  }
  function resetLayout() {
    Object.keys(STORE).forEach(function (name) { storageRemove(STORE[name]); });
    window.location.reload();
  }

  // --- client exports ---
  function exportColumns() {
    return visibleHeadings().filter(function (th) { return !isDecision(th); }).map(function (th) {
      return { key: keyOf(th), label: labelOf(th) };
    });
  }
  function pad2(n) { return (n < 10 ? '0' : '') + n; }
  function exportDate() {
    var d = new Date();
    return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.' + d.getFullYear() + ', ' +
      pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
  }
  function fileBase() { return TITLE.replace(/[^A-Za-z0-9ÄÖÜäöüß]+/g, '_'); }
  function download(name, content, type) {
    QuorviaDownload.saveBlob(name, new Blob([content], { type: type }));
  }
  function escapeHtml(value) {
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function exportPage(date, body, extraStyle) {
    return '<!DOCTYPE html>\n<html lang="de">\n<head>\n<meta charset="utf-8">\n<title>' + escapeHtml(TITLE) +
      '</title>\n<style>\nbody { font-family: "Segoe UI", Arial, sans-serif; margin: 28px; color: #1b2422; }\n' +
      'table { width: 100%; border-collapse: collapse; }\n' +
      'th, td { border: 1px solid #b9c7c2; padding: 7px; text-align: left; vertical-align: top; }\n' +
      'th { background: #eef5f2; }\n' + extraStyle + '</style>\n</head>\n<body>\n<h1>' + escapeHtml(TITLE) +
      '</h1>\n<p><strong>Exportdatum:</strong> ' + escapeHtml(date) + '</p>\n' + body + '\n</body>\n</html>';
  }
  function runExport(kind) {
    var columns = exportColumns();
    var labels = columns.map(function (column) { return column.label; });
    var records = rows.map(function (row) {
      return columns.map(function (column) { return cellValue(row, column.key); });
    });
    var date = exportDate();
    var base = fileBase();
    if (kind === 'text') {
      var lines = ['Exportdatum: ' + date, 'Titel: ' + TITLE, '', labels.join('\t')];
      records.forEach(function (record) { lines.push(record.join('\t')); });
      download(base + '.txt', lines.join('\n'), 'text/plain;charset=utf-8');
    } else if (kind === 'csv') {
      var quote = function (value) { return '"' + String(value).replace(/"/g, '""') + '"'; };
      var csv = [[ 'Exportdatum', date ], [ 'Titel', TITLE ], [], labels].concat(records).map(function (record) {
        return record.map(quote).join(';');
      });
      download(base + '.csv', '\ufeff' + csv.join('\r\n'), 'text/csv;charset=utf-8');
    } else if (kind === 'json') {
      var out = { title: TITLE, export_date: date, columns: labels, rows: records.map(function (record) {
        var object = {};
        labels.forEach(function (label, index) { object[label] = record[index]; });
        return object;
      }) };
      download(base + '.json', JSON.stringify(out, null, 2), 'application/json;charset=utf-8');
    } else if (kind === 'html') {
      var head = '<tr>' + labels.map(function (label) { return '<th>' + escapeHtml(label) + '</th>'; }).join('') + '</tr>';
      var body = records.map(function (record) {
        return '<tr>' + record.map(function (value) { return '<td>' + escapeHtml(value) + '</td>'; }).join('') + '</tr>';
      });
      download(base + '.html', exportPage(date, '<table>\n<thead>' + head + '</thead>\n<tbody>\n' + body.join('\n') +
        '\n</tbody>\n</table>', ''), 'text/html;charset=utf-8');
    } else if (kind === 'report') {
      var paragraphs = records.map(function (record) {
        return '<p>' + record.map(function (value, index) {
          return '<strong>' + escapeHtml(labels[index]) + ':</strong> ' + escapeHtml(value);
        }).join('; ') + '</p>';
      });
      download(base + '-Bericht.html', exportPage(date, paragraphs.join('\n'),
        'p { line-height: 1.55; border-bottom: 1px solid #d7dfdc; padding-bottom: 10px; }\n'), 'text/html;charset=utf-8');
    }
  }

  // --- start ---
  function restoreLayout() {
    var order = storedJson(STORE.order, function (v) { return Array.isArray(v); });
    if (order) {
      order.forEach(function (key, index) {
        var th = headingByKey(String(key));
        if (!th) return;
        var reference = headRow.cells[index] || null;
        if (reference !== th) headRow.insertBefore(th, reference);
      });
    }
    var hidden = storedJson(STORE.hidden, function (v) { return Array.isArray(v); });
    if (hidden) {
      hidden.forEach(function (key) {
        var th = headingByKey(String(key));
        if (th) th.hidden = true;
      });
      if (!visibleHeadings().length && headRow.cells.length) headRow.cells[0].hidden = false;
    }
    var storedWidths = storedJson(STORE.widths, function (v) {
      return v !== null && typeof v === 'object' && !Array.isArray(v);
    });
    if (storedWidths) {
      Object.keys(storedWidths).forEach(function (key) {
        var width = Number(storedWidths[key]);
        if (isFinite(width) && width > 0 && headingByKey(key)) {
          widths[key] = Math.max(MIN_WIDTH, Math.round(width));
          applyWidth(key);
        }
      });
    }
    var size = parseInt(storageGet(STORE.pageSize), 10);
    pageSize = PAGE_SIZES.indexOf(size) >= 0 ? size : 200;
    document.getElementById('page-size').value = String(pageSize);
    setWrap(storageGet(STORE.wrap) === '1');
  }
  function attachControls() {
    headings().forEach(attachHeading);
    document.getElementById('export-html').addEventListener('click', function () { runExport('html'); });
    document.getElementById('export-text').addEventListener('click', function () { runExport('text'); });
    document.getElementById('export-report').addEventListener('click', function () { runExport('report'); });
    document.getElementById('export-csv').addEventListener('click', function () { runExport('csv'); });
    document.getElementById('export-json').addEventListener('click', function () { runExport('json'); });
    document.getElementById('reset-columns').addEventListener('click', resetLayout);
    document.getElementById('menu-reset').addEventListener('click', resetLayout);
    document.getElementById('menu-fit').addEventListener('click', fitColumns);
    document.getElementById('wrap-toggle').addEventListener('change', function (event) { setWrap(event.target.checked); });
    document.getElementById('menu-wrap').addEventListener('change', function (event) { setWrap(event.target.checked); });
    document.getElementById('page-size').addEventListener('change', function (event) {
      var size = parseInt(event.target.value, 10);
      pageSize = PAGE_SIZES.indexOf(size) >= 0 ? size : 200;
      storageSet(STORE.pageSize, String(pageSize));
      page = 1;
      draw();
    });
    document.getElementById('page-first').addEventListener('click', function () { page = 1; draw(); });
    document.getElementById('page-prev').addEventListener('click', function () { page -= 1; draw(); });
    document.getElementById('page-next').addEventListener('click', function () { page += 1; draw(); });
    document.getElementById('page-last').addEventListener('click', function () { page = pageCount(); draw(); });
    headRow.addEventListener('contextmenu', function (event) {
      event.preventDefault();
      openMenu(event.clientX, event.clientY);
    });
    document.addEventListener('mousedown', function (event) {
      if (!menu.hidden && !menu.contains(event.target)) closeMenu();
    });
    var toolbar = document.querySelector('.toolbar');
    function stickHeadings() {
      document.documentElement.style.setProperty('--sticky-top', toolbar.offsetHeight + 'px');
    }
    window.addEventListener('resize', stickHeadings);
    stickHeadings();
  }

  restoreLayout();
  attachControls();
  draw();
})();
