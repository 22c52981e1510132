// The history pages: a click on a heading of a sortable table sorts its rows by that
// column (descending first, then flipping; accents and case decide only between
// otherwise equal texts); the search field hides rows that do not contain its text.
(function () {
  'use strict';
  Array.prototype.slice.call(document.querySelectorAll('table.sortable')).forEach(function (table) {
    var headings = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var state = { key: null, direction: null };
    headings.forEach(function (th, index) {
      th.addEventListener('click', function () {
        var direction = QuorviaSort.nextDirection(state, index, 'desc');
        var body = table.tBodies[0];
        var rows = QuorviaSort.sortItems(Array.prototype.slice.call(body.rows), function (row) {
          return row.cells[index] ? row.cells[index].innerText : '';
        }, direction, 'variant');
        rows.forEach(function (row) { body.appendChild(row); });
        state = { key: index, direction: direction };
        headings.forEach(function (other) { other.classList.remove('sorted-asc', 'sorted-desc'); });
        th.classList.add(direction === 'desc' ? 'sorted-desc' : 'sorted-asc');
      });
    });
  });
  Array.prototype.slice.call(document.querySelectorAll('input[data-filter]')).forEach(function (input) {
    var table = document.getElementById(input.getAttribute('data-filter'));
    if (!table) return;
    input.addEventListener('input', function () {
      var needle = input.value.toLocaleLowerCase('de');
      Array.prototype.slice.call(table.tBodies[0].rows).forEach(function (row) {
        row.hidden = needle !== '' && row.innerText.toLocaleLowerCase('de').indexOf(needle) < 0;
      });
    });
  });
})();
