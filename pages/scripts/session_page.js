// The local session page in the browser: the address keys (fragment, ?vote=, ?problem=)
// focus one target, ?pdf= opens a document in the viewer panel; the search filters the
// page's sections and lists every hit with its text context; the preview popover and the
// PDF viewer panel. Haystacks are lower-cased once at load so a keystroke only scans;
// texts from the page data reach the page as text nodes only, never as markup.
(function () {
  'use strict';

  var statusLine = document.getElementById('searchStatus');
  var readyText = statusLine ? statusLine.textContent : '';
  var searchInput = document.getElementById('localSearch');
  var resultsBand = document.getElementById('searchResults');
  var resultsTitle = document.getElementById('searchResultsTitle');
  var resultsList = document.getElementById('searchResultsList');
  var popover = document.getElementById('previewPopover');
  var popoverImage = document.getElementById('previewPopoverImage');
  var modal = document.getElementById('pdfModal');
  var panel = document.getElementById('pdfPanel');
  var head = document.getElementById('pdfModalHead');
  var frame = document.getElementById('pdfFrame');
  var modalTitle = document.getElementById('modalTitle');
  var zoomLabel = document.getElementById('pdfZoomLabel');

  function normalise(value) {
    return String(value == null ? '' : value).toLocaleLowerCase('de');
  }
  function setStatus(text) {
    if (statusLine) statusLine.textContent = text;
  }
  function toArray(list) {
    return Array.prototype.slice.call(list);
  }

  // --- search data, read once ---

  var entries = [];
  (function readSearchData() {
    var block = document.getElementById('searchData');
    var data = [];
    try {
      data = JSON.parse(block ? block.textContent : '[]');
    } catch (e) {
      data = [];
    }
    if (!Array.isArray(data)) data = [];
    entries = data.filter(function (entry) {
      return entry && typeof entry === 'object';
    }).map(function (entry) {
      var kind = entry.kind == null ? '' : String(entry.kind);
      var label = entry.label == null ? '' : String(entry.label);
      var text = entry.text == null ? '' : String(entry.text);
      return {
        target: entry.target == null ? '' : String(entry.target),
        kind: kind,
        label: label,
        text: text,
        haystack: normalise(kind + ' ' + label + ' ' + text),
        lines: null  // split on first use for a context
      };
    });
  })();

  var searchables = toArray(document.querySelectorAll('.searchable'));
  function keyOf(element) {
    return element.getAttribute('data-search-target') || element.id || '';
  }

  function termsOf(query) {
    return normalise(query).split(/\s+/).filter(function (term) { return term !== ''; });
  }

  function removeJumpContexts() {
    toArray(document.querySelectorAll('.jump-context')).forEach(function (box) {
      if (box.parentNode) box.parentNode.removeChild(box);
    });
  }

  function runSearch() {
    var terms = termsOf(searchInput ? searchInput.value : '');
    removeJumpContexts();
    searchables.forEach(function (element) {
      element.classList.remove('hidden-by-search', 'match');
    });
    if (!terms.length) {
      setStatus(readyText);
      renderSearchResults([], terms);
      return;
    }
    var counted = [];
    var byTarget = Object.create(null);
    for (var i = 0; i < entries.length; i++) {
      var entry = entries[i];
      if (byTarget[entry.target]) continue;
      var hit = true;
      for (var t = 0; t < terms.length; t++) {
        if (entry.haystack.indexOf(terms[t]) < 0) { hit = false; break; }
      }
      if (hit) {
        byTarget[entry.target] = entry;
        counted.push(entry);
      }
    }
    var shown = 0;
    searchables.forEach(function (element) {
      if (byTarget[keyOf(element)]) {
        element.classList.add('match');
        shown += 1;
      } else {
        element.classList.add('hidden-by-search');
      }
    });
    renderSearchResults(counted, terms);
    setStatus(shown + ' passende Bereiche auf dieser Sitzungsseite');
  }

  function renderSearchResults(found, terms) {
    if (!resultsBand || !resultsList) return;
    resultsList.textContent = '';
    if (!found.length) {
      resultsBand.hidden = true;
      return;
    }
    resultsBand.hidden = false;
    if (resultsTitle) resultsTitle.textContent = found.length + ' Treffer mit Textzusammenhang';
    var fragment = document.createDocumentFragment();
    found.forEach(function (entry) {
      var item = document.createElement('li');
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'search-result';
      button.title = 'Zur Fundstelle springen';
      var meta = document.createElement('span');
      meta.className = 'search-result-meta';
      meta.textContent = (entry.kind || 'Bereich') + ' · ' + (entry.label || entry.target);
      var context = document.createElement('span');
      context.className = 'search-result-context';
      appendHighlighted(context, contextFor(entry, terms), terms);
      button.appendChild(meta);
      button.appendChild(context);
      button.addEventListener('click', function () { jumpToResult(entry, terms); });
      item.appendChild(button);
      fragment.appendChild(item);
    });
    resultsList.appendChild(fragment);
  }

  function linesOf(entry) {
    if (!entry.lines) {
      entry.lines = entry.text.replace(/\r/g, '').split('\n').map(function (line) {
        return line.trim();
      }).filter(function (line) { return line !== ''; });
    }
    return entry.lines;
  }

  function contextFor(entry, terms) {
    var lines = linesOf(entry);
    if (lines.length > 1) {
      var hitLine = 0;
      for (var i = 0; i < lines.length; i++) {
        var line = normalise(lines[i]);
        if (terms.some(function (term) { return line.indexOf(term) >= 0; })) {
          hitLine = i;
          break;
        }
      }
      return lines.slice(Math.max(0, hitLine - 2), hitLine + 3).join('\n');
    }
    var flat = (lines[0] || '').replace(/\s+/g, ' ');
    var lowered = normalise(flat);
    var centre = -1;
    terms.forEach(function (term) {
      var at = lowered.indexOf(term);
      if (at >= 0 && (centre < 0 || at < centre)) centre = at;
    });
    if (centre < 0) centre = 0;
    // Lower-casing may change a text's length (rare letters); keep the centre inside it.
    centre = Math.min(centre, flat.length);
    var start = Math.max(0, centre - 260);
    var end = Math.min(flat.length, centre + 420);
    if (start > 0) {
      var blank = flat.indexOf(' ', start);
      if (blank >= 0 && blank < centre) start = blank + 1;
    }
    if (end < flat.length) {
      var lastBlank = flat.lastIndexOf(' ', end);
      if (lastBlank > centre) end = lastBlank;
    }
    return (start > 0 ? '… ' : '') + flat.slice(start, end) + (end < flat.length ? ' …' : '');
  }

  function escapePattern(term) {
    // Only syntax characters: a Unicode pattern rejects other escaped characters.
    return term.replace(/[\\^$.*+?()[\]{}|\/]/g, '\\$&');
  }

  function appendHighlighted(parent, text, terms) {
    if (!terms.length) {
      parent.appendChild(document.createTextNode(text));
      return;
    }
    var longestFirst = terms.slice().sort(function (a, b) { return b.length - a.length; });
    var known = Object.create(null);
    terms.forEach(function (term) { known[term] = true; });
    var pattern;
    try {
      pattern = new RegExp('(' + longestFirst.map(escapePattern).join('|') + ')', 'giu');
    } catch (e) {
      parent.appendChild(document.createTextNode(text));
      return;
    }
    text.split(pattern).forEach(function (piece) {
      if (!piece) return;
      if (known[normalise(piece)]) {
        var mark = document.createElement('mark');
        mark.textContent = piece;
        parent.appendChild(mark);
      } else {
        parent.appendChild(document.createTextNode(piece));
      }
    });
  }

  function jumpToResult(entry, terms) {
    var element = null;
    for (var i = 0; i < searchables.length; i++) {
      if (keyOf(searchables[i]) === entry.target) {
        element = searchables[i];
        break;
      }
    }
    if (!element) return;
    removeJumpContexts();
    element.classList.remove('hidden-by-search');
    var disclosure = element.closest('details');
    if (disclosure) disclosure.open = true;
    var box = document.createElement('div');
    box.className = 'jump-context';
    var heading = document.createElement('strong');
    heading.textContent = 'Fundstelle in ' + (entry.kind || 'Bereich');
    var context = document.createElement('div');
    appendHighlighted(context, contextFor(entry, terms), terms);
    box.appendChild(heading);
    box.appendChild(context);
    var host = element.querySelector('.top-body, .doc-meta, .participants, .protocol-fold-body') || element;
    host.appendChild(box);
    box.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }

  // --- address keys ---

  function requestedTarget() {
    var fragment = location.hash.replace(/^#/, '');
    try {
      fragment = decodeURIComponent(fragment);
    } catch (e) {
      // A broken percent sequence is taken as written.
    }
    if (fragment) return fragment;
    var params = new URLSearchParams(location.search);
    return params.get('vote') || params.get('problem') || '';
  }

  function focusRequestedTarget() {
    var id = requestedTarget();
    if (!id) return;
    var target = document.getElementById(id);
    if (!target) {
      setStatus('Die angeforderte Fundstelle wurde in dieser Seitenfassung nicht gefunden.');
      return;
    }
    toArray(document.querySelectorAll('.vote-focus')).forEach(function (element) {
      element.classList.remove('vote-focus');
    });
    var disclosure = target.closest('details');
    if (disclosure) disclosure.open = true;
    var highlighted;
    if (target.classList.contains('problem-entry') || target.classList.contains('vote-fundstelle')) {
      highlighted = target;
    } else {
      highlighted = target.closest('p, li, blockquote, .protocol-top-content') || target.parentElement || target;
    }
    highlighted.classList.add('vote-focus');
    var scrolled = id.indexOf('vote-') === 0 ? (target.closest('.protocol-top') || target) : target;
    var scroll = function () { scrolled.scrollIntoView({ block: 'start', behavior: 'auto' }); };
    requestAnimationFrame(function () { requestAnimationFrame(scroll); });
    setTimeout(scroll, 180);
  }

  // --- preview popover ---

  function showPreview(button) {
    var image = button.querySelector('img');
    if (!popover || !popoverImage || !image || !image.getAttribute('src')) return;
    popoverImage.src = image.getAttribute('src');
    popoverImage.alt = image.getAttribute('alt') || 'Dokumentvorschau';
    popover.classList.add('open');
    popover.setAttribute('aria-hidden', 'false');
    requestAnimationFrame(function () {
      if (!popover.classList.contains('open')) return;
      var box = button.getBoundingClientRect();
      var width = popover.offsetWidth;
      var height = popover.offsetHeight;
      var left = box.left - width - 14;
      if (left < 12) left = Math.min(window.innerWidth - width - 12, box.right + 14);
      left = Math.max(12, left);
      var top = Math.max(12, Math.min(box.top, window.innerHeight - height - 12));
      popover.style.left = left + 'px';
      popover.style.top = top + 'px';
    });
  }

  function hidePreview() {
    if (!popover) return;
    popover.classList.remove('open');
    popover.setAttribute('aria-hidden', 'true');
    if (popoverImage) popoverImage.removeAttribute('src');
  }

  toArray(document.querySelectorAll('.preview')).forEach(function (button) {
    button.addEventListener('mouseenter', function () { showPreview(button); });
    button.addEventListener('focus', function () { showPreview(button); });
    button.addEventListener('mouseleave', hidePreview);
    button.addEventListener('blur', hidePreview);
  });

  // --- PDF viewer ---

  var viewer = { address: '', zoom: 100, saved: null, drag: null };

  function applyPdfView(view) {
    if (!frame || !viewer.address) return;
    var base = viewer.address.split('#')[0];
    var suffix = view === 'page' ? '#zoom=page-fit' : view === 'zoom' ? '#zoom=' + viewer.zoom : '#zoom=page-width';
    frame.setAttribute('src', base + suffix);
    if (zoomLabel) zoomLabel.textContent = view === 'page' ? 'Seite' : view === 'zoom' ? viewer.zoom + ' %' : 'Breite';
  }

  function openPdf(address, title) {
    if (!address || !modal || !panel) return;
    hidePreview();
    viewer.address = address;
    viewer.zoom = 100;
    viewer.saved = null;
    modal.classList.remove('maximized', 'minimized');
    panel.style.left = '3%';
    panel.style.top = '4%';
    panel.style.bottom = 'auto';
    panel.style.width = '94%';
    panel.style.height = '92%';
    applyPdfView('width');
    if (modalTitle) modalTitle.textContent = title || 'PDF';
    modal.classList.add('open');
    modal.setAttribute('aria-hidden', 'false');
  }

  function closePdf() {
    if (!modal) return;
    modal.classList.remove('open');
    modal.setAttribute('aria-hidden', 'true');
    if (frame) frame.setAttribute('src', 'about:blank');
    viewer.address = '';
    viewer.drag = null;
  }

  function isMaximized() { return modal.classList.contains('maximized'); }
  function isMinimized() { return modal.classList.contains('minimized'); }

  function toggleMinimized() {
    modal.classList.remove('maximized');
    modal.classList.toggle('minimized');
  }

  function toggleMaximized() {
    if (isMaximized()) {
      modal.classList.remove('maximized');
      if (viewer.saved) {
        Object.keys(viewer.saved).forEach(function (key) { panel.style[key] = viewer.saved[key]; });
      }
      return;
    }
    modal.classList.remove('minimized');
    var box = panel.getBoundingClientRect();
    viewer.saved = {
      left: box.left + 'px',
      top: box.top + 'px',
      bottom: 'auto',
      width: box.width + 'px',
      height: box.height + 'px'
    };
    modal.classList.add('maximized');
  }

  function bind(id, handler) {
    var element = document.getElementById(id);
    if (element) element.addEventListener('click', handler);
  }
  bind('pdfZoomOut', function () {
    viewer.zoom = Math.max(25, viewer.zoom - 25);
    applyPdfView('zoom');
  });
  bind('pdfZoomIn', function () {
    viewer.zoom = Math.min(400, viewer.zoom + 25);
    applyPdfView('zoom');
  });
  bind('pdfFitWidth', function () { applyPdfView('width'); });
  bind('pdfFitPage', function () { applyPdfView('page'); });
  bind('minimizeModal', toggleMinimized);
  bind('maximizeModal', toggleMaximized);
  bind('openPdfExternal', function () {
    if (viewer.address) window.open(viewer.address, '_blank', 'noopener');
  });
  bind('closeModal', closePdf);

  if (modal) {
    modal.addEventListener('click', function (event) {
      if (event.target === modal) closePdf();
    });
  }
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape' && modal && modal.classList.contains('open')) closePdf();
  });

  if (head && panel) {
    head.addEventListener('pointerdown', function (event) {
      if (event.target.closest('button') || isMaximized() || isMinimized()) return;
      viewer.drag = { x: event.clientX, y: event.clientY, left: panel.offsetLeft, top: panel.offsetTop };
      panel.style.bottom = 'auto';
      head.setPointerCapture(event.pointerId);
    });
    head.addEventListener('pointermove', function (event) {
      var drag = viewer.drag;
      if (!drag) return;
      var maxLeft = Math.max(0, window.innerWidth - panel.offsetWidth);
      var maxTop = Math.max(0, window.innerHeight - head.offsetHeight);
      panel.style.left = Math.min(maxLeft, Math.max(0, drag.left + event.clientX - drag.x)) + 'px';
      panel.style.top = Math.min(maxTop, Math.max(0, drag.top + event.clientY - drag.y)) + 'px';
    });
    var endDrag = function (event) {
      if (!viewer.drag) return;
      viewer.drag = null;
      if (head.hasPointerCapture(event.pointerId)) head.releasePointerCapture(event.pointerId);
    };
    head.addEventListener('pointerup', endDrag);
    head.addEventListener('pointercancel', endDrag);
  }

  document.addEventListener('click', function (event) {
    var source = event.target && event.target.closest ? event.target.closest('[data-pdf]') : null;
    if (!source) return;
    event.preventDefault();
    openPdf(source.getAttribute('data-pdf'), source.getAttribute('data-title'));
  });

  function openRequestedPdf() {
    var requested = new URLSearchParams(location.search).get('pdf');
    if (requested == null || !/^[0-9]+$/.test(requested)) return;
    var card = document.getElementById('doc-' + requested);
    var source = card ? card.querySelector('[data-pdf]') : null;
    if (!card || !source) {
      setStatus('Das angeforderte PDF wurde in dieser Seitenfassung nicht gefunden.');
      return;
    }
    card.scrollIntoView({ block: 'center', behavior: 'auto' });
    openPdf(source.getAttribute('data-pdf'), source.getAttribute('data-title'));
  }

  if (searchInput) searchInput.addEventListener('input', runSearch);
  window.addEventListener('hashchange', focusRequestedTarget);

  function onLoad() {
    focusRequestedTarget();
    openRequestedPdf();
  }
  if (document.readyState === 'complete') {
    onLoad();
  } else {
    window.addEventListener('load', onLoad);
  }
})();
