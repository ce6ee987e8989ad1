// The keys of the auction rows, each row one tab stop (a toolbar with a roving tabindex):
// Left/Right and Home/End move between the row's link and buttons, Up/Down to the row
// before or after, keeping the place in the row when it can. Enter and Space are the link's
// and buttons' own.

// Moves the focus for a key pressed in one of `rows` (in page order); other keys pass.
export function moveInRows(event, rows) {
  const item = event.target.closest?.('[data-rove]');
  if (!item || event.altKey || event.ctrlKey || event.metaKey) return;
  const row = item.closest('li[data-auction]');
  const items = [...row.querySelectorAll('[data-rove]')];
  const at = items.indexOf(item);
  let target = null;
  if (event.key === 'ArrowRight') target = items[at + 1];
  else if (event.key === 'ArrowLeft') target = items[at - 1];
  else if (event.key === 'Home') target = items[0];
  else if (event.key === 'End') target = items[items.length - 1];
  else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    const other = rows[rows.indexOf(row) + (event.key === 'ArrowDown' ? 1 : -1)];
    if (other) {
      const others = [...other.querySelectorAll('[data-rove]')];
      target = others[Math.min(at, others.length - 1)];
    }
  } else {
    return;
  }
  event.preventDefault();
  target?.focus();
}

// A focusin listener: the row's item that has the focus is its tab stop.
export function onRowFocus(event) {
  const item = event.target.closest?.('[data-rove]');
  if (!item) return;
  for (const other of item.closest('li[data-auction]').querySelectorAll('[data-rove]')) {
    other.setAttribute('tabindex', other === item ? '0' : '-1');
  }
}
