// The session-list and person-attendance pages: a double-click or Enter on a row opens
// its local session page in the same window (rows without one do nothing); a click on a
// heading sorts that heading's own table, ascending first, then flipping.
(function () {
  'use strict';
  function openRow(row) {
    var address = row.getAttribute('data-local-url');
    if (address) window.location.href = address;
  }
  function valueReader(kind, index) {
    if (kind === 'date') return function (row) { return row.getAttribute('data-date') || ''; };
    if (kind === 'duration') {
      return function (row) {
        var minutes = Number(row.getAttribute('data-duration'));
        return isNaN(minutes) ? -1 : minutes;
      };
    }
    if (kind === 'number') {
      return function (row) {
        var cell = row.cells[index];
        var number = Number(cell ? cell.textContent.trim() : '');
        return isNaN(number) ? -Infinity : number;
      };
    }
    return function (row) {
      var cell = row.cells[index];
      return cell ? cell.textContent.trim() : '';
    };
  }
  function comparatorFor(kind) {
    if (kind === 'duration' || kind === 'number') {
      return function (a, b) { return a < b ? -1 : a > b ? 1 : 0; };
    }
    if (kind === 'date') {
      return function (a, b) { return a < b ? -1 : a > b ? 1 : 0; };
    }
    return QuorviaSort.comparator('base');
  }
  Array.prototype.slice.call(document.querySelectorAll('table.session-table')).forEach(function (table) {
    var body = table.tBodies[0];
    var headings = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var state = { key: null, direction: null };
    headings.forEach(function (heading, index) {
      heading.addEventListener('click', function () {
        var kind = heading.getAttribute('data-sort') || '';
        var direction = QuorviaSort.nextDirection(state, index, 'asc');
        var sign = direction === 'desc' ? -1 : 1;
        var read = valueReader(kind, index);
        var compare = comparatorFor(kind);
        var keyed = Array.prototype.slice.call(body.rows).filter(function (row) {
          return !row.classList.contains('empty');
        }).map(function (row, position) {
          return { row: row, position: position, value: read(row) };
        });
        keyed.sort(function (x, y) {
          return sign * compare(x.value, y.value) || x.position - y.position;
        });
        keyed.forEach(function (entry) { body.appendChild(entry.row); });
        state = { key: index, direction: direction };
        headings.forEach(function (other) { other.classList.remove('sorted-asc', 'sorted-desc'); });
        heading.classList.add(direction === 'desc' ? 'sorted-desc' : 'sorted-asc');
      });
    });
    body.addEventListener('dblclick', function (event) {
      var row = event.target.closest('tr');
      if (row && row.parentNode === body) openRow(row);
    });
    body.addEventListener('keydown', function (event) {
      if (event.key !== 'Enter') return;
      var row = event.target;
      if (row && row.tagName === 'TR' && row.parentNode === body) openRow(row);
    });
  });
})();
