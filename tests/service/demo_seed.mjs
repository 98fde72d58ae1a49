// The demo users and board of the run command, built through yjs from a seed file:
//   {user: {id, email, password, token, name}, second_user: {the same},
//    project: {id, name, statuses: [{id, label, color}], tags: [the same]}, board: {id, title, view},
//    entities: [{entity, components}]}
// Both users sign in with their e-mail and password as themselves; the first owns the board,
// the second edits it.
// The board's saved view (camera centre and zoom) opens it on its content.
// Each component is written as a live instance in the board document's layout: the text
// component as structural text, every other one field by field. Components are in the
// form the board reads them: a transform's "position" is the centre of a shape, a member's
// transform is relative to its frame's centre ("parent"), a frame's x and y are its centre
// and a text's its top left corner. Entity ids stay below 2^53, where the ids the client
// makes for itself begin.
import fs from 'node:fs'
import * as Y from 'yjs'

const TEXT_COMPONENT = 'text.content'

const fieldsOf = (value, skip) => {
  const fields = new Y.Map()
  for (const [k, v] of Object.entries(value)) if (!skip.includes(k)) fields.set(k, v)
  return fields
}

const writeText = (instance, value) => {
  instance.set('mode', 'crdt_text')
  instance.set('content_version', 1)
  instance.set('fields', fieldsOf(value, ['type', 'blocks']))
  const content = new Y.XmlFragment()
  instance.set('content', content)
  const blocks = Array.isArray(value.blocks) && value.blocks.length ? value.blocks : [{ text: '' }]
  blocks.forEach((b, n) => {
    const block = new Y.XmlElement('block')
    content.insert(n, [block])
    block.setAttribute('kind', 'paragraph')
    const text = new Y.XmlText()
    block.insert(0, [text])
    if (typeof b.text === 'string' && b.text) text.insert(0, b.text)
  })
}

// `opaque` names the component keys written as one opaque value (the whole object, "type" in it).
export const writeEntity = (entities, { entity, components, opaque = [] }) => {
  const e = new Y.Map()
  entities.set(String(entity), e)
  e.set('alive', true)
  const comps = new Y.Map()
  e.set('components', comps)
  for (const value of components) {
    const instance = new Y.Map()
    comps.set(value.type, instance)
    instance.set('alive', true)
    if (value.type === TEXT_COMPONENT) writeText(instance, value)
    else if (opaque.includes(value.type)) {
      instance.set('mode', 'opaque')
      instance.set('value', value)
    } else {
      instance.set('mode', 'field_lww')
      instance.set('fields', fieldsOf(value, ['type']))
    }
  }
}

// Entities of the seed file's form written into a board's document in one transaction.
export function seedEntities (b, entities, origin = 'seed') {
  b.doc.transact(() => {
    b.doc.getMap('meta').set('schema_version', 2)
    const map = b.doc.getMap('entities')
    for (const e of entities) writeEntity(map, e)
  }, origin)
}

// `service` gives the stand-in's state and its board(id). The board belongs to the seed's
// project, whose task statuses and tags the board's task cards offer; the users are its
// members, as the service lists them: each with the name and e-mail of their account.
// Without `board` only the users are made: the boards and projects come from elsewhere.
export function seedDemo (file, service, { board = true } = {}) {
  const seed = JSON.parse(fs.readFileSync(file, 'utf8'))
  const { user, second_user: second, board: record, project, entities } = seed
  service.state.token = user.token
  service.state.login = { mode: 'json', token: user.token, header_value: null, set_cookies: null }
  service.state.demoUser = user
  // /me and every other authorised call answer as the user whose token they carry.
  service.state.defaultUser = { id: user.id, username: user.name, email: user.email }
  const users = second ? [user, second] : [user]
  for (const u of users) {
    service.state.users.set(u.token, { id: u.id, username: u.name, email: u.email, token: u.token, password: u.password })
  }
  if (!board) return
  const created = new Date().toISOString()
  if (project) {
    service.state.projects.set(project.id, {
      name: project.name, owner: user.id, shared: users.slice(1).map(u => u.id), created_at: created,
      statuses: (project.statuses ?? []).map(o => ({ ...o })), tags: (project.tags ?? []).map(o => ({ ...o }))
    })
  }
  const b = service.board(record.id)
  b.record = { id: record.id, title: record.title, owner_id: user.id, created_at: created, updated_at: created,
    ...(project ? { project_id: project.id } : {}) }
  b.roles = new Map(users.map((u, n) => [u.id, n === 0 ? 'owner' : 'editor']))
  b.members = users.map((u, n) => ({ user_id: u.id, username: u.name, email: u.email, role: n === 0 ? 'owner' : 'editor' }))
  if (record.view) b.saved_view = record.view
  seedEntities(b, entities, 'demo-seed')
}
